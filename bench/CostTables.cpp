/*
 * Runs operations on simulated platforms and prints their costs as Markdown tables. Measure is the
 * core: it builds a new platform, boots it, prepares the starting state, runs the operation under
 * the stack probe and collects the counters before it checks the effect. The command table also
 * runs the floor sequence where the driver used a different number of commands. The boot-time
 * table repeats Measure for slower drives, and the fixed-memory table reads the meter directly
 * around boot and attach.
 */
#include "bench/CostTables.h"

#include <array>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "bench/BenchPlatform.h"
#include "bench/Operations.h"
#include "bench/ProtocolFloors.h"
#include "bench/StackProbe.h"
#include "sim/SimPmTimer.h"
#include "sim/StatusName.h"

namespace perf {

namespace {

// PM-timer ticks added per read: 36 / 3579545 s is about 10.06 us.
constexpr uint32_t kTimerStep = 36;

struct Measured {
  EFI_STATUS Status = EFI_SUCCESS;
  std::string Failure;  // prepare, effect or problems; empty when clean
  uint64_t Sends = 0;
  uint64_t Receives = 0;
  size_t SmmMessages = 0;
  size_t PeakPool = 0;
  uint64_t Allocations = 0;
  // Signed, because an operation may free more than it allocates.
  long long HeldPool = 0;
  size_t Stack = 0;
  double VirtualMs = 0;
};

// The base is this frame: what lies between it and the driver's entry
// (std::function and the operation's lambda) is counted too; see
// BenchFrames.
__attribute__((noinline)) EFI_STATUS RunProbed(const std::function<EFI_STATUS(BenchPlatform &)> &Run,
                                               BenchPlatform &P) {
  StackProbe::Begin(__builtin_frame_address(0));
  EFI_STATUS Status = Run(P);
  // Ends the sampling here, so that calls made later by the effect check do not count towards the
  // operation's depth.
  StackProbe::End();
  return Status;
}

// Stands in for a driver entry point: how deep the bench's own frames reach.
EFI_STATUS EFIAPI CalibrationEntry(DriveSecurityProtocol *This) {
  PERF_SAMPLE_STACK();
  return EFI_SUCCESS;
}

size_t BenchFrames() {
  // Neither a drive nor a boot is needed, since CalibrationEntry returns without using its
  // argument.
  BenchPlatform P(ServiceMode::Metering, SmmKind::AcceptAll);
  (void)RunProbed(
      [](BenchPlatform &) {
        std::array<CHAR8, 33> Password{};  // as large as the operations' own locals
        DRIVE_SECURITY_BLOCK_SID Entry = CalibrationEntry;
        // The cast only supplies a pointer of the right type and makes the array's address escape,
        // so that the array takes up stack; nothing is read through it.
        return Entry(reinterpret_cast<DriveSecurityProtocol *>(Password.data()));
      },
      P);
  return StackProbe::Deepest();
}

using RunFunction = std::function<EFI_STATUS(BenchPlatform &)>;
using EffectFunction = std::function<bool(BenchPlatform &, std::string &)>;

// Costs one run of an operation on a platform of its own, so nothing carries over from earlier
// rows. Failure stays empty only if the set-up, the command counts, the returned status, the
// effect and the platform's problem list are all in order.
Measured Measure(const Operation &Op, const sim::DriveConfig &Config, const RunFunction &Run,
                 const EffectFunction &Effect) {
  Measured M;
  BenchPlatform P(ServiceMode::Metering, SmmKind::StandIn);
  // About 10 us of virtual time per timer read, so a wait overshoots by no more.
  sim::SimPmTimer::SetStep(kTimerStep);
  P.AddDrive(Config);
  if (EFI_ERROR(P.Boot())) {
    M.Failure = "driver entry failed";
    return M;
  }
  if (!Op.Prepare(P, M.Failure)) {
    // PrintBootTimeTable recognises a failed set-up by this exact prefix.
    M.Failure = "prepare: " + M.Failure;
    return M;
  }
  sim::TransportTap &Tap = P.Tap(0);
  // Leaves the commands of the boot and preparation out of the count. The drive's counters and the
  // SMM message list are not reset, so their values are noted here and subtracted after the run.
  Tap.ResetCounts();
  uint64_t DriveSends = P.Drive(0).SendCount();
  uint64_t DriveReceives = P.Drive(0).ReceiveCount();
  size_t Smm = P.SmmMessages();
  P.Meter().StartWindow();
  uint64_t Ticks = sim::SimPmTimer::ElapsedTicks();
  M.Status = RunProbed(Run, P);
  // The PM timer runs at 3579545 Hz, so 357955 ticks come to about 100 ms.
  M.VirtualMs = (double)(sim::SimPmTimer::ElapsedTicks() - Ticks) * 1000.0 / 3579545.0;
  M.Stack = StackProbe::Deepest();
  // All counters are read before Effect runs, because checking the effect may itself send commands
  // to the drive.
  M.Sends = Tap.CallCount(sim::TransportCall::Send);
  M.Receives = Tap.CallCount(sim::TransportCall::Receive);
  M.SmmMessages = P.SmmMessages() - Smm;
  M.PeakPool = P.Meter().PeakBytes();
  M.Allocations = P.Meter().Allocations();
  M.HeldPool = P.Meter().HeldBytes();
  std::string What;
  // The first check that fails supplies the message: a count mismatch hides an error status, and
  // an error status means the effect is not checked.
  if (P.Drive(0).SendCount() - DriveSends != M.Sends || P.Drive(0).ReceiveCount() - DriveReceives != M.Receives) {
    M.Failure = "the drive counted other commands than the tap";
  } else if (EFI_ERROR(M.Status)) {
    M.Failure = std::string("returned ") + StatusName(M.Status);
  } else if (!Effect(P, What)) {
    M.Failure = What;
  }
  std::string Problems = P.Problems();
  if (!Problems.empty()) {
    // Added to an earlier failure instead of replacing it, so a row can show both, separated by a
    // semicolon.
    M.Failure += (M.Failure.empty() ? "" : "; ") + Problems;
  }
  return M;
}

Measured Measure(const Operation &Op, const sim::DriveConfig &Config) { return Measure(Op, Config, Op.Run, Op.Effect); }

// The floor sequence on a drive in the operation's starting state: reached
// when it takes exactly the floor's commands and has the same effect.
std::string ShowFloor(const Operation &Op) {
  // Without a floor sequence the answer is "not run", in lower case, which the caller does not
  // count as a failure. The answers starting with "NOT" are counted.
  const FloorRun *Floor = FindFloorRun(Op.Name);
  if (Floor == nullptr) {
    return "not run";
  }
  std::string Why;
  // The floor's true or false is turned into a status so that Measure can treat it like a driver
  // call. Why receives the sequence's own reason, which is preferred below to the general failure
  // text.
  Measured M = Measure(
      Op, Op.Config,
      [Floor, &Why](BenchPlatform &P) { return Floor->Run(P, Why) ? EFI_SUCCESS : EFI_DEVICE_ERROR; },
      Floor->Effect ? Floor->Effect : Op.Effect);
  if (!M.Failure.empty()) {
    return "NOT reached: " + (Why.empty() ? M.Failure : Why);
  }
  // The counts must match exactly; taking fewer commands than the stated floor is reported too,
  // since the stated floor would then be wrong.
  if (M.Sends != Op.Floor.Sends || M.Receives != Op.Floor.Receives) {
    char Text[80];
    std::snprintf(Text, sizeof(Text), "NOT reached: took %llu s + %llu r", (unsigned long long)M.Sends,
                  (unsigned long long)M.Receives);
    return Text;
  }
  return "reached";
}

std::string Over(uint64_t Sends, uint64_t Receives, const CommandFloor &Floor) {
  // Converted to signed first, so a run below the floor shows as negative. With 9 sends and 11
  // receives against a floor of 7 and 7, the text is "+2 s +4 r".
  long long S = (long long)Sends - Floor.Sends;
  long long R = (long long)Receives - Floor.Receives;
  if (S == 0 && R == 0) {
    return "at the floor";
  }
  char Text[48];
  std::snprintf(Text, sizeof(Text), "%+lld s %+lld r", S, R);
  return Text;
}

}  // namespace

const char *StatusName(unsigned long long Status) { return sim::StatusName(Status); }

int PrintCommandTable() {
  int Failures = 0;
  std::printf("## Drive commands, pool and stack per operation\n\n");
  std::printf("Counted by the simulated drive (Opal SSC 2, or Enterprise in the Enterprise rows; answers at once) "
              "and by the tap in front of it, which must agree; "
              "s = IF-SEND, r = IF-RECV. Pool: bytes above what was live before the call. Stack: deepest frame "
              "of a call from the driver into the platform (drive, pool, memory services), host build.\n\n");
  std::printf("| operation | IF-SEND | IF-RECV | protocol floor | beyond the floor | floor on the drive | SMM messages "
              "| peak pool (B) | allocations | pool kept (B) | stack at call-out (B) |\n");
  std::printf("|---|---:|---:|---:|---|---|---:|---:|---:|---:|---:|\n");
  std::vector<std::string> Notes;
  for (const Operation &Op : Operations()) {
    Measured M = Measure(Op, Op.Config);
    if (!M.Failure.empty()) {
      Failures++;
      std::printf("| %s | FAILED: %s ||||||||||\n", Op.Name, M.Failure.c_str());
      continue;
    }
    std::string Beyond = Over(M.Sends, M.Receives, Op.Floor);
    // A driver run at the floor already shows that the floor can be reached, so the floor sequence
    // is run only for the other rows. The comparison depends on the exact text Over returns.
    std::string Floor = Beyond == "at the floor" ? "the driver's own run" : ShowFloor(Op);
    // A prefix test: rfind from position 0 can match only at the start.
    if (Floor.rfind("NOT", 0) == 0) {
      Failures++;
    }
    std::printf("| %s | %llu | %llu | %u s + %u r | %s | %s | %zu | %zu | %llu | %lld | %zu |\n", Op.Name,
                (unsigned long long)M.Sends, (unsigned long long)M.Receives, Op.Floor.Sends, Op.Floor.Receives,
                Beyond.c_str(), Floor.c_str(), M.SmmMessages, M.PeakPool, (unsigned long long)M.Allocations,
                M.HeldPool, M.Stack);
    std::string Note = std::string("- **") + Op.Name + "**: floor: " + Op.Floor.Why + ".";
    if (Op.Floor.Extra[0] != '\0') {
      Note += " The driver's fixed sequence adds: " + std::string(Op.Floor.Extra) + ".";
    }
    // Kept until the table is finished, because a list item between the rows would break the
    // Markdown table.
    Notes.push_back(Note);
  }
  std::printf("\nThe bench's own frames (std::function, the call's lambda) are included in the stack column: "
              "%zu bytes.\n\n",
              BenchFrames());
  for (const std::string &Note : Notes) {
    std::printf("%s\n", Note.c_str());
  }
  std::printf("\n");
  return Failures;
}

int PrintBootTimeTable() {
  int Failures = 0;
  const unsigned Polls[] = {0, 1, 3, 9, 10};
  // What a boot runs first, then what a set-up screen runs.
  const char *Rows[] = {"attach (factory drive)", "attach (provisioned, unlocked: TPer reset)", "GetStatus",
                        "unlock as administrator", "unlock as user", "provision (SetPassword admin)",
                        "revert with the admin password", "PSID revert"};
  std::printf("## Time in virtual time\n\n");
  std::printf("Virtual PM-timer time spent inside one call, for drives that answer each ComPacket only after N "
              "receives saying \"not ready\" (the driver waits 100 ms between receives, and gives up after 10). "
              "Attach, GetStatus and unlock are what a boot runs. Cells: milliseconds (IF-RECV issued).\n\n");
  std::printf("| operation |");
  for (unsigned N : Polls) {
    std::printf(" N = %u |", N);
  }
  std::printf("\n|---|");
  for (size_t I = 0; I < sizeof(Polls) / sizeof(Polls[0]); I++) {
    std::printf("---:|");
  }
  std::printf("\n");
  for (const char *Name : Rows) {
    // The result is used without a null check, so each name in Rows must match an operation's name
    // exactly.
    const Operation *Op = FindOperation(Name);
    std::printf("| %s |", Name);
    for (unsigned N : Polls) {
      sim::DriveConfig Config = Op->Config;
      // Set on a copy, so the operation's own configuration stays as it was. The slow drive also
      // serves the preparation, which can therefore fail before the measured call.
      Config.notReadyPolls = N;
      Measured M = Measure(*Op, Config);
      if (M.Failure.rfind("prepare: ", 0) == 0) {
        std::printf(" (set-up fails) |");
      } else if (EFI_ERROR(M.Status)) {
        // An error from the driver is a result to show here, since giving up on a slow drive is
        // expected; it does not add to Failures. A missing effect or a reported problem does.
        std::printf(" fails: %s after %.0f ms (%llu) |", StatusName(M.Status), M.VirtualMs,
                    (unsigned long long)M.Receives);
      } else if (!M.Failure.empty()) {
        Failures++;
        std::printf(" FAILED: %s |", M.Failure.c_str());
      } else {
        std::printf(" %.0f ms (%llu) |", M.VirtualMs, (unsigned long long)M.Receives);
      }
    }
    std::printf("\n");
  }
  std::printf("\n");
  return Failures;
}

int PrintFixedMemory() {
  BenchPlatform P(ServiceMode::Metering, SmmKind::StandIn);
  P.AddDrive({});
  P.AddDrive({});
  // Read after the drives are added, so whatever that allocated is not charged to the driver. Live
  // bytes of 5000, 7000 and 7600 after the three steps, starting from 0, would print as 5000, 2000
  // and 600.
  size_t Before = P.Meter().LiveBytes();
  EFI_STATUS Entry = P.Boot();
  size_t AfterEntry = P.Meter().LiveBytes();
  EFI_STATUS First = P.Attach(0);
  size_t AfterFirst = P.Meter().LiveBytes();
  // The first attach also pays for the shared records, so only a second one shows the cost per
  // drive.
  EFI_STATUS Second = P.Attach(1);
  size_t AfterSecond = P.Meter().LiveBytes();
  std::printf("## Pool the driver keeps\n\n");
  if (EFI_ERROR(Entry) || EFI_ERROR(First) || EFI_ERROR(Second) || !P.Problems().empty()) {
    std::printf("FAILED: entry %s, attaches %s and %s\n%s\n", StatusName(Entry), StatusName(First),
                StatusName(Second), P.Problems().c_str());
    return 1;
  }
  std::printf("| held from | bytes |\n|---|---:|\n");
  std::printf("| driver entry (registration, SMM communication and reserved buffers) | %zu |\n", AfterEntry - Before);
  std::printf("| first attach (drive objects, and the shared session records) | %zu |\n", AfterFirst - AfterEntry);
  std::printf("| each further attach (context, MSID buffer, two protocol instances) | %zu |\n\n",
              AfterSecond - AfterFirst);
  return 0;
}

}  // namespace perf
