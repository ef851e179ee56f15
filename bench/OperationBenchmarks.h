// Host CPU time of each operation against a drive that answers at once: the
// drive's answers, recorded once from the simulated drive, are replayed from
// memory, and the pool and memory services are as cheap as real firmware's.
#pragma once

namespace perf {

void RegisterOperationBenchmarks();

}  // namespace perf
