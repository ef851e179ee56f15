// drivesecctl: a UEFI Shell application for every drive security operation,
// through the protocols drivesec installs. The command line is checked and
// every password or PSID is read, at a prompt without echo, before anything
// is sent to a drive; a bad line or entry reaches no drive at all.
#include "efi/shell/ConsoleDrives.h"
#include "efi/shell/ConsoleInput.h"
#include "efi/test/Console.h"
#include "ops/PasswordManagement.h"
#include "platform/Firmware.h"
#include "platform/ShellParameters.h"
#include "tools/console/CtlCommand.h"
#include "tools/console/DriveText.h"

namespace {

// Counts the words after the program name, which the shell passes as argument 0.
constexpr UINTN kMaxArguments = 8;

// Secrets of one command, wiped on every way out.
struct Secrets {
  // Holds the existing password, or the PSID for a revert.
  SecretLine Current;
  SecretLine New;
  SecretLine Again;
  // The current password in the first slot and the new one in the second, as SetPassword receives
  // them for a change.
  CHAR8 Pair[kPasswordPairSize];
};
// Kept at file scope so that EfiMain can wipe it after Run returns, whichever return was taken.
Secrets gSecrets;

void WipeSecrets() {
  WipeSecretLine(&gSecrets.Current);
  WipeSecretLine(&gSecrets.New);
  WipeSecretLine(&gSecrets.Again);
  ZeroMem(gSecrets.Pair, sizeof(gSecrets.Pair));
}

// Prints the reason and hands Status back, so a caller can refuse in a single return statement.
EFI_STATUS Refuse(const char *Sentence, EFI_STATUS Status) {
  PrintLine(Sentence);
  return Status;
}

// Reads one password; EFI_SUCCESS when it may be used.
EFI_STATUS AskPassword(const char *Prompt, SecretLine *Line) {
  SecretKey End = ReadSecret(Prompt, Line);
  // Esc, which ReadSecret reports as a skip, cancels here just as Ctrl-C does, because no password
  // in this tool is optional.
  if (End != kSecretDone) return Refuse("Cancelled. Nothing was sent to the drive.", EFI_ABORTED);
  const char *Problem = PasswordProblem(Line);
  return Problem == nullptr ? EFI_SUCCESS : Refuse(Problem, EFI_INVALID_PARAMETER);
}

// A new password, typed twice.
EFI_STATUS AskNewPassword(const char *Prompt) {
  EFI_STATUS Status = AskPassword(Prompt, &gSecrets.New);
  if (EFI_ERROR(Status)) return Status;
  Status = AskPassword("Type it again: ", &gSecrets.Again);
  if (EFI_ERROR(Status)) return Status;
  if (!SameSecret(&gSecrets.New, &gSecrets.Again))
    return Refuse("The two passwords differ. Nothing was sent to the drive.", EFI_INVALID_PARAMETER);
  return EFI_SUCCESS;
}

// What names the change, e.g. "reverts drive"; the number follows.
EFI_STATUS Confirm(UINT32 Number, const char *What) {
  Print("This ");
  Print(What);
  Print(" ");
  PrintDec(Number);
  PrintLine(" to its factory state: every byte on it is lost.");
  // Seven characters fit. A longer answer is cut but still refused: "yesterday" is stored as
  // "yesterd", and its fourth character is not the terminator.
  char Answer[8];
  if (!ReadAnswer("Type yes to go on: ", Answer, sizeof(Answer)) || Answer[0] != 'y' || Answer[1] != 'e' ||
      Answer[2] != 's' || Answer[3] != 0) {
    return Refuse("Cancelled. Nothing was sent to the drive.", EFI_ABORTED);
  }
  return EFI_SUCCESS;
}

void MakePair(const SecretLine *Current, const SecretLine *New) {
  // Clearing first leaves zeros after each password, so nothing from an earlier pair remains
  // behind a shorter one. Each Length must fit its slot, as the copies do not check it.
  ZeroMem(gSecrets.Pair, sizeof(gSecrets.Pair));
  CopyBytes(gSecrets.Pair, Current->Text, Current->Length);
  CopyBytes(gSecrets.Pair + kPasswordSlotSize, New->Text, New->Length);
}

// The word means something only when *Status is a success, so callers test that before looking at
// the bits.
UINT16 StatusWord(const ConsoleDrive *D, EFI_STATUS *Status) {
  UINT16 Word = 0;
  *Status = D->Security->GetStatus(D->Security, &Word);
  return Word;
}

constexpr UINT16 kEnabled = DRIVE_STATUS_LOCKING_ENABLED;

// Secrets first, then the drive's state, then the operation.
EFI_STATUS RunOperation(const CtlCommand *C, const ConsoleDrive *D) {
  DriveSecurityProtocol *S = D->Security;
  EFI_STATUS Status = EFI_SUCCESS;
  // Two ways out are used below. A return means Refuse has already printed the reason; a break
  // leads to the outcome sentence at the end, which reports success or the drive's error.
  switch (C->Op) {
    case kCtlProvision: {
      Status = AskNewPassword("New administrator password: ");
      if (EFI_ERROR(Status)) return Status;
      UINT16 Word = StatusWord(D, &Status);
      if (EFI_ERROR(Status)) break;
      // With locking already enabled, an administrator password exists and would have to be
      // supplied too, which is the job of set-password.
      if ((Word & kEnabled) != 0)
        return Refuse("The drive already has an administrator password; nothing was changed. "
                      "\"set-password --admin\" changes it.",
                      EFI_ALREADY_STARTED);
      // The new password goes alone, not as a pair, since there is no current one to prove.
      Status = S->SetPassword(S, DRIVE_PASSWORD_ADMIN, gSecrets.New.Text);
      break;
    }
    case kCtlSetPassword: {
      // The administrator password authorizes the change even when it is the user password that is
      // being set.
      Status = AskPassword("Administrator password: ", &gSecrets.Current);
      if (EFI_ERROR(Status)) return Status;
      Status = AskNewPassword(C->User ? "New user password: " : "New administrator password: ");
      if (EFI_ERROR(Status)) return Status;
      UINT16 Word = StatusWord(D, &Status);
      if (EFI_ERROR(Status)) break;
      if ((Word & kEnabled) == 0)
        return Refuse("The drive has no administrator password yet; \"provision\" sets the first one.",
                      EFI_NOT_READY);
      MakePair(&gSecrets.Current, &gSecrets.New);
      Status = S->SetPassword(S, C->User ? DRIVE_PASSWORD_USER : DRIVE_PASSWORD_ADMIN, gSecrets.Pair);
      break;
    }
    case kCtlUnlock:
    case kCtlDisable: {
      // Only the administrator form of disable reverts the drive and loses its data, so only that
      // form needs a confirmation.
      if (C->Op == kCtlDisable && !C->User) {
        Status = Confirm(C->Drive, "removes every password and reverts drive");
        if (EFI_ERROR(Status)) return Status;
      }
      // The user password is asked for in one case only, the user unlock. Disabling the user
      // password still takes the administrator's.
      Status = AskPassword(C->User && C->Op == kCtlUnlock ? "User password: " : "Administrator password: ",
                           &gSecrets.Current);
      if (EFI_ERROR(Status)) return Status;
      UINT16 Word = StatusWord(D, &Status);
      if (EFI_ERROR(Status)) break;
      if ((Word & kEnabled) == 0) return Refuse("The drive has no password: there is nothing to do.", EFI_NOT_READY);
      if (C->Op == kCtlUnlock) {
        // The user is selected with 0 here and in DisableSecurity, whereas SetPassword takes
        // DRIVE_PASSWORD_USER.
        Status = S->Unlock(S, C->User ? 0 : DRIVE_PASSWORD_ADMIN, gSecrets.Current.Text);
      } else {
        Status = S->DisableSecurity(S, C->User ? 0 : DRIVE_PASSWORD_ADMIN, gSecrets.Current.Text);
      }
      break;
    }
    case kCtlBlockSid: Status = S->BlockSid(S); break;
    case kCtlPsidRevert: {
      // No status is read in this case, so a revert can be tried on a drive whose state cannot be
      // determined.
      Status = Confirm(C->Drive, "reverts drive");
      if (EFI_ERROR(Status)) return Status;
      SecretKey End = ReadSecret("PSID (as printed on the drive's label): ", &gSecrets.Current);
      if (End != kSecretDone) return Refuse("Cancelled. Nothing was sent to the drive.", EFI_ABORTED);
      const char *Problem = PsidProblem(&gSecrets.Current);
      if (Problem != nullptr) return Refuse(Problem, EFI_INVALID_PARAMETER);
      Status = D->Psid->PsidRevert(D->Psid, gSecrets.Current.Text);
      break;
    }
    default: break;
  }
  PrintLine(OutcomeSentence(C->Op, Status));
  // One run makes one attempt; a wrong password is not asked for again.
  if (Status == EFI_ACCESS_DENIED) PrintLine("Run the command again to retry.");
  return Status;
}

EFI_STATUS Run(EFI_HANDLE ImageHandle) {
  EFI_SHELL_PARAMETERS_PROTOCOL *Shell = nullptr;
  if (EFI_ERROR(gBS->HandleProtocol(ImageHandle, &kEfiShellParametersProtocolGuid, (VOID **)&Shell)) ||
      Shell == nullptr) {
    return Refuse("drivesecctl runs from the UEFI Shell.", EFI_UNSUPPORTED);
  }
  char Text[kMaxArguments][kCtlArgumentMax + 1];
  const char *Argv[kMaxArguments];
  // The limit allows for the program name: an Argc of 9 passes with eight words, 10 is refused.
  // This has to come before the loop, which fills the fixed arrays without a check of its own.
  if (Shell->Argc > kMaxArguments + 1) return Refuse("Too many arguments.", EFI_INVALID_PARAMETER);
  // An Argc of 0 is handled separately because subtracting 1 from it would wrap around.
  UINTN Argc = Shell->Argc == 0 ? 0 : Shell->Argc - 1;
  for (UINTN I = 0; I < Argc; I++) {
    if (!NarrowCtlArgument(Shell->Argv[I + 1], Text[I]))
      return Refuse("Arguments are plain ASCII words of at most 64 characters.", EFI_INVALID_PARAMETER);
    Argv[I] = Text[I];
  }
  CtlCommand Command;
  const char *Error = ParseCtlCommand(Argc, Argv, &Command);
  if (Error != nullptr) return Refuse(Error, EFI_INVALID_PARAMETER);
  // Help is answered before any search for drives, so it works with none attached.
  if (Command.Op == kCtlHelp) {
    Print(CtlUsage());
    return EFI_SUCCESS;
  }

  ConsoleDrive Drives[kMaxConsoleDrives];
  UINTN Count = FindConsoleDrives(Drives, kMaxConsoleDrives);
  if (Command.Op == kCtlList) {
    if (Count == 0) PrintLine("No drive is attached to the drive security driver.");
    for (UINTN I = 0; I < Count; I++) {
      UINT16 Word;
      DescribeConsoleDrive(I + 1, &Drives[I], &Word);
    }
    return EFI_SUCCESS;
  }
  // Must reject 0 and any number above Count, because the number minus one is used as an index
  // right after.
  Error = CheckCtlDrive(Command.Drive, Count);
  if (Error != nullptr) return Refuse(Error, EFI_NOT_FOUND);
  const ConsoleDrive *D = &Drives[Command.Drive - 1];
  // The exit status is success even if the drive's words could not be read; the printed text
  // carries that failure.
  if (Command.Op == kCtlStatus) {
    UINT16 Word;
    DescribeConsoleDrive(Command.Drive, D, &Word);
    return EFI_SUCCESS;
  }
  return RunOperation(&Command, D);
}

}  // namespace

extern "C" EFI_STATUS EFIAPI EfiMain(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  // The system table has to be recorded before Run, which uses boot services, and the console set
  // up before anything prints. Wiping after Run covers all of its returns, including refusals and
  // cancels.
  RecordSystemTable(SystemTable);
  ConsoleInit(SystemTable);
  EFI_STATUS Status = Run(ImageHandle);
  WipeSecrets();
  return Status;
}
