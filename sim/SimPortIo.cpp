// Host port I/O: the only port the core may read is the PM timer's.
#include "platform/PmTimer.h"
#include "platform/PortIo.h"
#include "sim/SimPmTimer.h"

UINT32 IoRead32(UINT16 Port) {
  if (Port != kPmTimerPort) {
    sim::SimPmTimer::NoteBadPort(Port);
    return 0xFFFFFFFF;  // what a read of an absent device returns
  }
  return sim::SimPmTimer::Read();
}

void CpuPause() { sim::SimPmTimer::NotePause(); }
