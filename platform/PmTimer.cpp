#include "platform/PmTimer.h"

#include "platform/PortIo.h"

namespace {

constexpr UINT32 kCounterMask = 0x00FFFFFF;
constexpr UINT32 kCounterHalfBit = 1u << 23;

UINT32 ReadCounter() { return IoRead32(kPmTimerPort) & kCounterMask; }

// The target is not reduced modulo 2^24: bit 23 of the difference flips
// once the counter has passed it, wrap or not, as long as the slice is at
// most 2^22 ticks.
void StallSlice(UINT32 Length) {
  UINT32 Target = ReadCounter() + Length;
  while (((Target - ReadCounter()) & kCounterHalfBit) == 0) {
    CpuPause();
  }
}

}  // namespace

void PmTimerStall(UINT32 Ticks) {
  StallSlice(Ticks % kPmTimerSliceTicks);
  for (UINT32 Slices = Ticks / kPmTimerSliceTicks; Slices != 0; Slices--) {
    StallSlice(kPmTimerSliceTicks);
  }
}
