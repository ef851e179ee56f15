#include "bench/OperationBenchmarks.h"

#include <benchmark/benchmark.h>

#include <string>

#include "bench/BenchPlatform.h"
#include "bench/Operations.h"

namespace perf {

namespace {

// One operation, over and over, each time on the same recorded answers and
// from the same driver state: the drive context is put back before every
// run, and what a run installed (an attach) is undone outside the timing.
void RunReplayed(benchmark::State &State, const Operation *Op) {
  BenchPlatform P(ServiceMode::Fast, SmmKind::AcceptAll);
  P.AddDrive(Op->Config);
  std::string What;
  if (EFI_ERROR(P.Boot()) || !Op->Prepare(P, What)) {
    State.SkipWithError(("set-up failed: " + What).c_str());
    return;
  }
  DriveContext *Context = P.Context(0);
  DriveContext Saved{};
  if (Context != nullptr) {
    Saved = *Context;
  }
  P.Record(0);
  EFI_STATUS Expected = Op->Run(P);
  if (EFI_ERROR(Expected) || !Op->Effect(P, What)) {
    State.SkipWithError(("recorded run failed: " + What).c_str());
    return;
  }
  if (Op->Undo) {
    Op->Undo(P);
  }
  const size_t Commands = P.Tap(0).Calls().size();
  sim::ReplayResponder &Replay = P.Replay(0);
  for (auto _ : State) {
    if (Context != nullptr) {
      *Context = Saved;
    }
    Replay.Rewind();
    EFI_STATUS Status = Op->Run(P);
    if (Status != Expected || Replay.Diverged() || Replay.Position() != Commands) {
      State.SkipWithError("the replayed run took another path than the recorded one");
      break;
    }
    if (Op->Undo) {
      State.PauseTiming();
      Op->Undo(P);
      State.ResumeTiming();
    }
  }
  State.counters["commands"] = (double)Commands;
}

}  // namespace

void RegisterOperationBenchmarks() {
  for (const Operation &Op : Operations()) {
    benchmark::RegisterBenchmark((std::string("op/") + Op.Name).c_str(), RunReplayed, &Op)
        ->Unit(benchmark::kMicrosecond);
  }
}

}  // namespace perf
