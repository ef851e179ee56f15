#include "efi/test/Checks.h"

#include "efi/test/Console.h"

static UINT32 gPassed;
static UINT32 gFailed;

bool Check(bool Condition, const char *Name) {
  Print(Condition ? "PASS " : "FAIL ");
  PrintLine(Name);
  if (Condition) {
    gPassed++;
  } else {
    gFailed++;
  }
  return Condition;
}

bool CheckStatus(EFI_STATUS Status, EFI_STATUS Expected, const char *Name) {
  if (Status != Expected) {
    Print("  status ");
    PrintHex(Status);
    Print(", expected ");
    PrintHex(Expected);
    Print("\n");
  }
  return Check(Status == Expected, Name);
}

void PrintSummary() {
  Print("drivesec-firmware-test: ");
  PrintDec(gPassed);
  Print(" passed, ");
  PrintDec(gFailed);
  PrintLine(" failed");
}

UINT32 FailedChecks() { return gFailed; }
