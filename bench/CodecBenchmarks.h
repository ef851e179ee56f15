// Throughput of the message builders and the response decoders, on the
// messages a real exchange carries (answers recorded from the simulated
// drive during an attach and an unlock).
#pragma once

namespace perf {

void RegisterCodecBenchmarks();

}  // namespace perf
