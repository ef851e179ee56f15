/*
 * Prints test results and keeps the running totals. The counting checks all end in the
 * three-argument Check, the one place where the counters change, while SameBytes and SameValue
 * only compare and print, so a caller can combine several comparisons into one counted check.
 */
#include "efi/test/Checks.h"

#include "efi/test/Console.h"

static UINT32 gPassed;
static UINT32 gFailed;

// The end of every mismatch line, after the caller's label.
static void PrintMismatch(UINT64 Observed, UINT64 Expected) {
  PrintHex(Observed);
  Print(", expected ");
  PrintHex(Expected);
  Print("\n");
}

bool Check(const char *Subject, bool Condition, const char *Name) {
  Print(Condition ? "PASS " : "FAIL ");
  if (Subject != nullptr) {
    Print(Subject);
    Print(": ");
  }
  PrintLine(Name);
  if (Condition) {
    gPassed++;
  } else {
    gFailed++;
  }
  return Condition;
}

bool Check(bool Condition, const char *Name) { return Check(nullptr, Condition, Name); }

// The observed and expected values come out before the FAIL line they explain; a match prints the
// PASS line alone.
bool CheckValue(const char *Subject, UINT64 Observed, UINT64 Expected, const char *Name) {
  if (Observed != Expected) {
    Print("  observed ");
    PrintMismatch(Observed, Expected);
  }
  return Check(Subject, Observed == Expected, Name);
}

bool CheckStatus(const char *Subject, EFI_STATUS Status, EFI_STATUS Expected, const char *Name) {
  if (Status != Expected) {
    Print("  status ");
    PrintMismatch(Status, Expected);
  }
  return Check(Subject, Status == Expected, Name);
}

bool CheckStatus(EFI_STATUS Status, EFI_STATUS Expected, const char *Name) {
  return CheckStatus(nullptr, Status, Expected, Name);
}

// Compares to the end even after a mismatch, so the total is right. With 12 differing bytes it
// prints eight lines and then "... 12 bytes differ", which is the full count and not the
// remainder. Size 0 counts as equal.
bool SameBytes(const UINT8 *Observed, const UINT8 *Expected, UINTN Size, const char *Name) {
  UINTN Differences = 0;
  for (UINTN I = 0; I < Size; I++) {
    if (Observed[I] != Expected[I]) {
      if (Differences < 8) {
        Print("  ");
        Print(Name);
        Print(" offset ");
        PrintDec(I);
        Print(": observed ");
        PrintMismatch(Observed[I], Expected[I]);
      }
      Differences++;
    }
  }
  if (Differences > 8) {
    Print("  ... ");
    PrintDec(Differences);
    PrintLine(" bytes differ");
  }
  return Differences == 0;
}

bool SameValue(UINT64 Observed, UINT64 Expected, const char *Name) {
  if (Observed != Expected) {
    Print("  ");
    Print(Name);
    Print(": observed ");
    PrintMismatch(Observed, Expected);
  }
  return Observed == Expected;
}

// The differences are printed under the fixed label "bytes"; Name appears on the PASS or FAIL line
// that follows.
bool CheckBytes(const char *Subject, const UINT8 *Observed, const UINT8 *Expected, UINTN Size, const char *Name) {
  return Check(Subject, SameBytes(Observed, Expected, Size, "bytes"), Name);
}

void PrintSummary() {
  Print("drivesec-firmware-test: ");
  PrintDec(gPassed);
  Print(" passed, ");
  PrintDec(gFailed);
  PrintLine(" failed");
}

UINT32 FailedChecks() { return gFailed; }
