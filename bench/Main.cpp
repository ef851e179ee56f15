// drivesec_bench: prints the measured cost tables, then runs the timing
// benchmarks (Google Benchmark flags apply, e.g. --benchmark_filter).
//   --tables-only   the tables, no timing
//   --timing-only   the timing, no tables
// Exits nonzero when an operation failed or misbehaved while measured.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>

#include "bench/CodecBenchmarks.h"
#include "bench/CostTables.h"
#include "bench/OperationBenchmarks.h"

int main(int argc, char **argv) {
  bool Tables = true;
  bool Timing = true;
  int Kept = 1;
  for (int I = 1; I < argc; I++) {
    if (std::strcmp(argv[I], "--tables-only") == 0) {
      Timing = false;
    } else if (std::strcmp(argv[I], "--timing-only") == 0) {
      Tables = false;
    } else {
      argv[Kept++] = argv[I];
    }
  }
  argc = Kept;
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
    return 2;
  }
  int Failures = 0;
  if (Tables) {
    Failures += perf::PrintCommandTable();
    Failures += perf::PrintBootTimeTable();
    Failures += perf::PrintFixedMemory();
    std::fflush(stdout);
  }
  if (Timing) {
    perf::RegisterOperationBenchmarks();
    perf::RegisterCodecBenchmarks();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
  }
  if (Failures != 0) {
    std::fprintf(stderr, "%d measurement(s) failed\n", Failures);
    return 1;
  }
  return 0;
}
