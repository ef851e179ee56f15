// How deep the driver's stack is when it calls out to the platform. The
// bench marks a base just before it calls into the driver; every platform
// entry the bench interposes (drive commands, pool, memory services) samples
// its own frame against that base.
#pragma once

#include <cstddef>

namespace perf {

class StackProbe {
 public:
  // Starts a measurement; Base is a frame address of the caller.
  static void Begin(const void *Base);
  static void End();
  // The deepest sample since Begin, in bytes below Base.
  static size_t Deepest();
  static void Note(const void *Frame);
};

// Used at the top of an interposed entry: its frame is what the driver's
// call pushed, plus the entry's own frame set-up.
#define PERF_SAMPLE_STACK() ::perf::StackProbe::Note(__builtin_frame_address(0))

}  // namespace perf
