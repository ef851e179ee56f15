#include "bench/CodecBenchmarks.h"

void perf::RegisterCodecBenchmarks() {}
