// Finds the ACPI power-management timer port in the FADT, so the test can
// confirm the port the driver was built for.
#pragma once

#include "platform/SystemTable.h"

// 0 when the firmware publishes no FADT.
UINT32 FindPmTimerPort(EFI_SYSTEM_TABLE *SystemTable);
