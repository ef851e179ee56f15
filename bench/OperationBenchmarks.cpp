#include "bench/OperationBenchmarks.h"

void perf::RegisterOperationBenchmarks() {}
