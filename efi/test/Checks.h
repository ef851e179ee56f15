// One console line per check and a closing summary.
#pragma once

#include "platform/Uefi.h"

// Prints "PASS name" or "FAIL name" ("PASS subject: name" with a subject)
// and counts it; returns Condition.
bool Check(bool Condition, const char *Name);
bool Check(const char *Subject, bool Condition, const char *Name);
bool CheckStatus(EFI_STATUS Status, EFI_STATUS Expected, const char *Name);
bool CheckStatus(const char *Subject, EFI_STATUS Status, EFI_STATUS Expected, const char *Name);
// A mismatch prints both values in hex.
bool CheckValue(const char *Subject, UINT64 Observed, UINT64 Expected, const char *Name);
// A mismatch prints the first differing offset and the bytes there.
bool CheckBytes(const char *Subject, const UINT8 *Observed, const UINT8 *Expected, UINTN Size, const char *Name);
// Compares without counting a check; prints what differs (first offsets,
// or the two values) under Name.
bool SameBytes(const UINT8 *Observed, const UINT8 *Expected, UINTN Size, const char *Name);
bool SameValue(UINT64 Observed, UINT64 Expected, const char *Name);
// "drivesec-firmware-test: N passed, M failed"
void PrintSummary();
UINT32 FailedChecks();
