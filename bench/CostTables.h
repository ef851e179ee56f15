// The measured cost tables, printed as Markdown: drive commands, pool and
// stack per operation beside the protocol's floor, and the virtual boot
// time of attach and unlock for drives of several latencies.
#pragma once

namespace perf {

// Each returns the number of operations that failed or left a problem.
int PrintCommandTable();
int PrintBootTimeTable();
int PrintFixedMemory();

const char *StatusName(unsigned long long Status);

}  // namespace perf
