// The ACPI power-management timer: a free-running 24-bit counter at
// 3.579545 MHz, read with a 32-bit port read.
#pragma once

#include "platform/Uefi.h"

// The port is a build setting (cmake/CoreLayers.cmake), given to every
// target that links the platform layer.
#ifndef DRIVESEC_PM_TIMER_PORT
#error "DRIVESEC_PM_TIMER_PORT is not set: link the platform layer"
#endif

constexpr UINT16 kPmTimerPort = DRIVESEC_PM_TIMER_PORT;
constexpr UINT32 kPmTimerFrequency = 3579545;
constexpr UINT32 kPmTimerSliceTicks = 1u << 22;

// Busy-waits Ticks PM-timer ticks, in slices of at most 2^22 ticks so that
// the difference to the target stays unambiguous across a counter wrap.
void PmTimerStall(UINT32 Ticks);
