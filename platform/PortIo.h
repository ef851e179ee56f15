// Processor port I/O. The freestanding build reads the port; the host build
// links the simulated platform's version instead.
#pragma once

#include "platform/Uefi.h"

UINT32 IoRead32(UINT16 Port);
// Spin-loop hint between two reads of a busy-wait.
void CpuPause();
