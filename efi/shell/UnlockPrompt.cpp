// The unlock prompt the platform runs at every boot before the boot target:
// for each drive whose status says locked it asks for the password, without
// echo, and unlocks as administrator or user. Esc (or Ctrl-C) skips a
// drive; a refusal is explained and the person may try again. Then the boot
// goes on. The typed password is wiped after each try and never printed.
#include "efi/shell/ConsoleDrives.h"
#include "efi/shell/ConsoleInput.h"
#include "efi/test/Console.h"
#include "platform/Firmware.h"
#include "tools/console/DriveText.h"

namespace {

SecretLine gPassword;

// Administrator or user, by one key; FALSE when the drive is skipped.
BOOLEAN ChooseRole(BOOLEAN *User) {
  Print("Unlock as [a]dministrator or [u]ser (Enter: administrator, Esc or Ctrl-C: skip this drive)? ");
  for (;;) {
    CHAR16 Unicode = 0;
    if (!ReadAnswerKey(&Unicode)) {
      PrintLine("skipped");
      return FALSE;
    }
    if (Unicode == u'a' || Unicode == u'A' || Unicode == u'\r') {
      PrintLine("administrator");
      *User = FALSE;
      return TRUE;
    }
    if (Unicode == u'u' || Unicode == u'U') {
      PrintLine("user");
      *User = TRUE;
      return TRUE;
    }
  }
}

void UnlockOne(UINTN Number, const ConsoleDrive *D) {
  Print("drivesec: ");
  PrintDriveName(Number, D);
  PrintLine(" is locked.");
  BOOLEAN User = FALSE;
  if (!ChooseRole(&User)) return;
  for (;;) {
    SecretKey End = ReadSecret(User ? "User password: " : "Administrator password: ", &gPassword);
    if (End != kSecretDone) {
      WipeSecretLine(&gPassword);
      PrintLine("Drive skipped: it stays locked.");
      return;
    }
    const char *Problem = PasswordProblem(&gPassword);
    if (Problem != nullptr) {
      WipeSecretLine(&gPassword);
      PrintLine(Problem);
      continue;
    }
    EFI_STATUS Status = D->Security->Unlock(D->Security, User ? 0 : DRIVE_PASSWORD_ADMIN, gPassword.Text);
    WipeSecretLine(&gPassword);
    if (Status == EFI_SUCCESS) {
      PrintLine(OutcomeSentence(kCtlUnlock, Status));
      return;
    }
    PrintLine(OutcomeSentence(kCtlUnlock, Status));
    if (Status != EFI_ACCESS_DENIED) {
      PrintLine("Drive skipped: it stays locked.");
      return;
    }
    PrintLine("Type the password again, or press Esc or Ctrl-C to skip this drive.");
  }
}

}  // namespace

extern "C" EFI_STATUS EFIAPI EfiMain(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  RecordSystemTable(SystemTable);
  ConsoleInit(SystemTable);
  ConsoleDrive Drives[kMaxConsoleDrives];
  UINTN Count = FindConsoleDrives(Drives, kMaxConsoleDrives);
  UINTN Locked = 0;
  for (UINTN I = 0; I < Count; I++) {
    UINT16 Word = 0;
    if (EFI_ERROR(Drives[I].Security->GetStatus(Drives[I].Security, &Word)) || (Word & DRIVE_STATUS_LOCKED) == 0) {
      continue;
    }
    Locked++;
    UnlockOne(I + 1, &Drives[I]);
  }
  if (Locked == 0) {
    PrintLine("drivesec: no locked drive.");
  }
  PrintLine("drivesec: going on to boot.");
  return EFI_SUCCESS;
}
