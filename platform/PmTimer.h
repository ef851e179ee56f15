// The ACPI power-management timer: a free-running 24-bit counter at
// 3.579545 MHz, read with a 32-bit port read.
#pragma once

#include "platform/Uefi.h"

#ifndef DRIVESEC_PM_TIMER_PORT
#define DRIVESEC_PM_TIMER_PORT 0x1808
#endif

constexpr UINT16 kPmTimerPort = DRIVESEC_PM_TIMER_PORT;
constexpr UINT32 kPmTimerFrequency = 3579545;
constexpr UINT32 kPmTimerSliceTicks = 1u << 22;

// Busy-waits Ticks PM-timer ticks, in slices of at most 2^22 ticks so that
// the difference to the target stays unambiguous across a counter wrap.
void PmTimerStall(UINT32 Ticks);
