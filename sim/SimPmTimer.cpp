/*
 * Keeps one process-wide virtual timer that moves only when it is read. Read hands out the
 * counter, advances it and groups consecutive reads into stalls, which NoteActivity ends.
 */
#include "sim/SimPmTimer.h"

#include <cstdio>

#include "platform/PmTimer.h"

namespace sim {

namespace {

constexpr uint32_t kCounterMask = 0x00FFFFFF;

struct TimerState {
  uint32_t Counter = 0;
  uint32_t Step = SimPmTimer::kDefaultStep;
  uint64_t Elapsed = 0;
  uint64_t Reads = 0;
  uint64_t Stalls = 0;
  uint64_t Pauses = 0;
  bool InRun = false;
  std::vector<std::string> Errors;
};

TimerState &State() {
  static TimerState S;
  return S;
}

// Kept outside TimerState because Reset replaces that whole struct.
void (*gErrorSink)(const std::string &Line);

}  // namespace

void SimPmTimer::Reset() { State() = TimerState{}; }

uint32_t SimPmTimer::Read() {
  TimerState &S = State();
  // Only the first read of a run counts as a stall; later ones just advance time.
  if (!S.InRun) {
    S.InRun = true;
    S.Stalls++;
  }
  S.Reads++;
  uint32_t Value = S.Counter;
  // The counter wraps at 24 bits: 0xFFFFFF plus 3580 becomes 3579. Elapsed takes the full step and
  // so keeps growing across wraps.
  S.Counter = (S.Counter + S.Step) & kCounterMask;
  S.Elapsed += S.Step;
  return Value;
}

void SimPmTimer::NoteActivity() { State().InRun = false; }

void SimPmTimer::NoteBadPort(uint16_t Port) {
  char Line[96];
  std::snprintf(Line, sizeof(Line), "IoRead32: port 0x%04X is not the PM timer (0x%04X)", Port, kPmTimerPort);
  State().Errors.emplace_back(Line);
  if (gErrorSink != nullptr) {
    gErrorSink(Line);
  }
}

void SimPmTimer::SetErrorSink(void (*Sink)(const std::string &Line)) { gErrorSink = Sink; }

// Leaves Elapsed alone, so a jump does not count as time passed.
void SimPmTimer::SetCounter(uint32_t Value) { State().Counter = Value & kCounterMask; }
// With a step of 0 the counter stands still, and a loop waiting for it to move would not end.
void SimPmTimer::SetStep(uint32_t Ticks) { State().Step = Ticks; }
uint32_t SimPmTimer::Counter() { return State().Counter; }
uint64_t SimPmTimer::ElapsedTicks() { return State().Elapsed; }
double SimPmTimer::ElapsedSeconds() { return (double)State().Elapsed / kPmTimerFrequency; }
uint64_t SimPmTimer::ReadCount() { return State().Reads; }
uint64_t SimPmTimer::StallCount() { return State().Stalls; }
uint64_t SimPmTimer::PauseCount() { return State().Pauses; }
// Does not end the run, so reads with pauses between them remain one stall.
void SimPmTimer::NotePause() { State().Pauses++; }
const std::vector<std::string> &SimPmTimer::Errors() { return State().Errors; }

}  // namespace sim
