// A virtual ACPI power-management timer for host tests. Every read of the
// timer port returns the 24-bit counter and then advances virtual time by a
// fixed step, so a busy-wait of any length finishes after a bounded number
// of reads and takes no real time.
//
// A stall is a run of consecutive timer reads: anything else the simulated
// platform does (the simulated drive calls NoteActivity on every command)
// ends the run, so a test can count the waits between two commands.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace sim {

class SimPmTimer {
 public:
  // About 1 ms of the 3.579545 MHz clock per read.
  static constexpr uint32_t kDefaultStep = 3580;

  // Counter 0, step kDefaultStep, all counts and errors cleared.
  // SimFirmware's constructor calls it.
  static void Reset();

  // What IoRead32 on the timer port returns: the counter before the step.
  static uint32_t Read();
  // Ends the current run of timer reads.
  static void NoteActivity();
  // A port other than the timer's was read; the error is logged here and
  // handed to the error sink (SimFirmware logs it in its Errors()).
  static void NoteBadPort(uint16_t Port);
  // Where NoteBadPort reports besides Errors(); kept across Reset.
  static void SetErrorSink(void (*Sink)(const std::string &Line));

  static void SetCounter(uint32_t Value);  // masked to 24 bits
  static void SetStep(uint32_t Ticks);
  static uint32_t Counter();  // current 24-bit value, without a read

  static uint64_t ElapsedTicks();  // virtual time advanced since Reset
  static double ElapsedSeconds();
  static uint64_t ReadCount();
  static uint64_t StallCount();  // runs of consecutive reads
  static uint64_t PauseCount();  // CpuPause calls
  static void NotePause();
  static const std::vector<std::string> &Errors();
};

}  // namespace sim
