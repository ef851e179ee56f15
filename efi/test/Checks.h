// One console line per check and a closing summary.
#pragma once

#include "platform/Uefi.h"

// Prints "PASS name" or "FAIL name" and counts it; returns Condition.
bool Check(bool Condition, const char *Name);
bool CheckStatus(EFI_STATUS Status, EFI_STATUS Expected, const char *Name);
// "drivesec-firmware-test: N passed, M failed"
void PrintSummary();
UINT32 FailedChecks();
