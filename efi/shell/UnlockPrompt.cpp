// The unlock prompt the platform runs at every boot before the boot target:
// for each drive whose status says locked it asks for the password, without
// echo, and unlocks as administrator or user. After a refused or locked-out
// try the person chooses again, between the authorities still open; Ctrl-C
// skips a drive. Esc is not offered: the firmware takes it during boot as
// its own key for the setup menu, so the prompt drops it. Then the boot goes
// on. The typed password is wiped after each try and never printed.
#include "efi/shell/ConsoleDrives.h"
#include "efi/shell/ConsoleInput.h"
#include "efi/test/Console.h"
#include "platform/Firmware.h"
#include "tools/console/DriveText.h"

namespace {

SecretLine gPassword;

struct Choice {
  BOOLEAN AdminOpen;
  BOOLEAN UserOpen;
  BOOLEAN NoUser;  // the capability word says there is no user password
  BOOLEAN User;    // the authority chosen; Enter takes it again
};

void SayWhyNotUser(const Choice *C) {
  PrintLine(C->NoUser ? "(this drive has no user password)" : "(the user password is locked out until a power cycle)");
}

// The authority of the next try, by one key; FALSE when the drive is skipped.
BOOLEAN ChooseRole(Choice *C) {
  if (!C->UserOpen) C->User = FALSE;
  if (!C->AdminOpen) C->User = TRUE;
  if (C->AdminOpen && C->UserOpen) {
    Print(C->User ? "Unlock as [a]dministrator or [u]ser (Enter: user, Ctrl-C: skip this drive)? "
                  : "Unlock as [a]dministrator or [u]ser (Enter: administrator, Ctrl-C: skip this drive)? ");
  } else if (C->AdminOpen) {
    Print(C->NoUser ? "This drive has no user password. Unlock as [a]dministrator (Enter) or Ctrl-C: skip this drive? "
                    : "Unlock as [a]dministrator (Enter) or Ctrl-C: skip this drive? ");
  } else {
    Print("Unlock as [u]ser (Enter) or Ctrl-C: skip this drive? ");
  }
  for (;;) {
    CHAR16 Unicode = 0;
    if (!ReadAnswerKey(&Unicode, FALSE)) {
      PrintLine("skipped");
      return FALSE;
    }
    BOOLEAN Admin = Unicode == u'a' || Unicode == u'A';
    BOOLEAN User = Unicode == u'u' || Unicode == u'U';
    if (Unicode == u'\r') {
      Admin = !C->User;
      User = C->User;
    }
    if (Admin && C->AdminOpen) {
      PrintLine("administrator");
      C->User = FALSE;
      return TRUE;
    }
    if (User && C->UserOpen) {
      PrintLine("user");
      C->User = TRUE;
      return TRUE;
    }
    if (User) {
      Print("\n");
      SayWhyNotUser(C);
      Print("Unlock as [a]dministrator (Enter) or Ctrl-C: skip this drive? ");
    }
  }
}

void UnlockOne(UINTN Number, const ConsoleDrive *D) {
  Print("drivesec: ");
  PrintDriveName(Number, D);
  PrintLine(" is locked.");
  UINT32 Capabilities = 0;
  if (EFI_ERROR(D->Security->GetCapabilities(D->Security, &Capabilities))) Capabilities = 0;
  Choice C = {TRUE, TRUE, FALSE, FALSE};
  C.NoUser = UserPasswordOf(Capabilities) == kUserNone;
  C.UserOpen = !C.NoUser;
  for (;;) {
    if (!C.AdminOpen && !C.UserOpen) {
      PrintLine("No password can unlock this drive before the next power cycle. Drive skipped: it stays locked.");
      return;
    }
    if (!ChooseRole(&C)) {
      PrintLine("Drive skipped: it stays locked.");
      return;
    }
    SecretKey End = ReadSecret(C.User ? "User password: " : "Administrator password: ", &gPassword, FALSE);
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
    EFI_STATUS Status = D->Security->Unlock(D->Security, C.User ? 0 : DRIVE_PASSWORD_ADMIN, gPassword.Text);
    WipeSecretLine(&gPassword);
    if (Status == EFI_SUCCESS) {
      PrintLine("The drive is unlocked.");
      return;
    }
    PrintLine(PromptRefusal(C.User, Status, Capabilities));
    if (Status == EFI_ABORTED) {
      if (C.User) {
        C.UserOpen = FALSE;
      } else {
        C.AdminOpen = FALSE;
      }
    } else if (Status != EFI_ACCESS_DENIED) {
      PrintLine("Drive skipped: it stays locked.");
      return;
    }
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
