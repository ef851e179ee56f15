// drivesecctl: a UEFI Shell application for every drive security operation,
// through the protocols drivesec installs. The command line is checked
// first, then the drive's status and capability words are read, and only
// when they leave the operation some use is any password or PSID asked for,
// at a prompt without echo; a bad line or entry reaches no drive operation.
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

EFI_STATUS Finish(const CtlOutcome &Outcome) {
  if (Outcome.Sentence != nullptr) PrintLine(Outcome.Sentence);
  return Outcome.Exit;
}

constexpr const char *kCancelled = "Cancelled. Nothing was sent to the drive.";

// Reads one password; EFI_SUCCESS when it may be used.
EFI_STATUS AskPassword(const char *Prompt, SecretLine *Line) {
  SecretKey End = ReadSecret(Prompt, Line, TRUE);
  if (End != kSecretDone) return Refuse(kCancelled, kCtlExitCancelled);
  const char *Problem = PasswordProblem(Line);
  return Problem == nullptr ? EFI_SUCCESS : Refuse(Problem, kCtlExitBadEntry);
}

// A new password, typed twice.
EFI_STATUS AskNewPassword(const char *Prompt) {
  EFI_STATUS Status = AskPassword(Prompt, &gSecrets.New);
  if (EFI_ERROR(Status)) return Status;
  Status = AskPassword("Type it again: ", &gSecrets.Again);
  if (EFI_ERROR(Status)) return Status;
  if (!SameSecret(&gSecrets.New, &gSecrets.Again))
    return Refuse("The two passwords differ. Nothing was sent to the drive.", kCtlExitBadEntry);
  return EFI_SUCCESS;
}

// What names the change, e.g. "reverts drive"; the number follows.
EFI_STATUS Confirm(UINT32 Number, const char *What) {
  Print("This ");
  Print(What);
  Print(" ");
  PrintDec(Number);
  PrintLine(" to its factory state: every byte on it is lost.");
  char Answer[8];
  if (!ReadAnswer("Type yes to go on: ", Answer, sizeof(Answer)) || !IsYes(Answer)) {
    return Refuse(kCancelled, kCtlExitCancelled);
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

// set-password --user takes the administrator password, or the current
// user password when there is one.
const char *CurrentPasswordPrompt(const CtlCommand *C, UINT32 Capabilities) {
  if (!C->User) return "Administrator password: ";
  switch (UserPasswordOf(Capabilities)) {
    case kUserSet: return "Current user password or administrator password: ";
    case kUserNone: return "Administrator password: ";
    default: return "Administrator password (or the current user password, if one is set): ";
  }
}

// The drive's state first: it decides whether a secret can be of any use.
// Then the secrets, then the operation.
EFI_STATUS RunOperation(const CtlCommand *C, const ConsoleDrive *D) {
  DriveSecurityProtocol *S = D->Security;
  UINT16 Word = 0;
  UINT32 Capabilities = 0;
  EFI_STATUS Status = S->GetStatus(S, &Word);
  if (!EFI_ERROR(Status)) Status = S->GetCapabilities(S, &Capabilities);
  if (EFI_ERROR(Status)) {
    Print("The drive's state could not be read, so nothing was asked or sent. ");
    return Finish(OperationOutcome(kCtlStatus, FALSE, Status, 0, 0, 0));
  }
  CtlOutcome Known = StateOutcome(C->Op, C->User, Word, Capabilities);
  if (Known.Sentence != nullptr) return Finish(Known);

  switch (C->Op) {
    case kCtlProvision:
      Status = AskNewPassword("New administrator password: ");
      if (EFI_ERROR(Status)) return Status;
      Status = S->SetPassword(S, DRIVE_PASSWORD_ADMIN, gSecrets.New.Text);
      break;
    case kCtlSetPassword:
      Status = AskPassword(CurrentPasswordPrompt(C, Capabilities), &gSecrets.Current);
      if (EFI_ERROR(Status)) return Status;
      Status = AskNewPassword(C->User ? "New user password: " : "New administrator password: ");
      if (EFI_ERROR(Status)) return Status;
      MakePair(&gSecrets.Current, &gSecrets.New);
      Status = S->SetPassword(S, C->User ? DRIVE_PASSWORD_USER : DRIVE_PASSWORD_ADMIN, gSecrets.Pair);
      break;
    case kCtlUnlock:
      Status = AskPassword(C->User ? "User password: " : "Administrator password: ", &gSecrets.Current);
      if (EFI_ERROR(Status)) return Status;
      Status = S->Unlock(S, C->User ? 0 : DRIVE_PASSWORD_ADMIN, gSecrets.Current.Text);
      break;
    case kCtlDisable:
      if (!C->User) {
        Status = Confirm(C->Drive, "removes every password and reverts drive");
        if (EFI_ERROR(Status)) return Status;
      }
      Status = AskPassword("Administrator password: ", &gSecrets.Current);
      if (EFI_ERROR(Status)) return Status;
      Status = S->DisableSecurity(S, C->User ? 0 : DRIVE_PASSWORD_ADMIN, gSecrets.Current.Text);
      break;
    case kCtlBlockSid: Status = S->BlockSid(S); break;
    case kCtlPsidRevert: {
      Status = Confirm(C->Drive, "reverts drive");
      if (EFI_ERROR(Status)) return Status;
      SecretKey End = ReadSecret("PSID (as printed on the drive's label): ", &gSecrets.Current, TRUE);
      if (End != kSecretDone) return Refuse(kCancelled, kCtlExitCancelled);
      const char *Problem = PsidProblem(&gSecrets.Current);
      if (Problem != nullptr) return Refuse(Problem, kCtlExitBadEntry);
      Status = D->Psid->PsidRevert(D->Psid, gSecrets.Current.Text);
      break;
    }
    default: break;
  }
  WipeSecrets();
  UINT16 After = 0;
  if (Status == EFI_SUCCESS && C->Op == kCtlProvision && EFI_ERROR(S->GetStatus(S, &After))) After = 0;
  EFI_STATUS Exit = Finish(OperationOutcome(C->Op, C->User, Status, Word, Capabilities, After));
  if (Exit == kCtlExitRefused) PrintLine("Run the command again to retry.");
  return Exit;
}

EFI_STATUS Run(EFI_HANDLE ImageHandle) {
  EFI_SHELL_PARAMETERS_PROTOCOL *Shell = nullptr;
  if (EFI_ERROR(gBS->HandleProtocol(ImageHandle, &kEfiShellParametersProtocolGuid, (VOID **)&Shell)) ||
      Shell == nullptr) {
    return Refuse("drivesecctl runs from the UEFI Shell.", EFI_UNSUPPORTED);
  }
  char Text[kMaxArguments][kCtlArgumentMax + 1];
  const char *Argv[kMaxArguments];
  if (Shell->Argc > kMaxArguments + 1) return Refuse("Too many arguments.", kCtlExitBadLine);
  UINTN Argc = Shell->Argc == 0 ? 0 : Shell->Argc - 1;
  for (UINTN I = 0; I < Argc; I++) {
    if (!NarrowCtlArgument(Shell->Argv[I + 1], Text[I]))
      return Refuse("Arguments are plain ASCII words of at most 64 characters.", kCtlExitBadLine);
    Argv[I] = Text[I];
  }
  CtlCommand Command;
  const char *Error = ParseCtlCommand(Argc, Argv, &Command);
  if (Error != nullptr) return Refuse(Error, kCtlExitBadLine);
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
  Error = CheckCtlDrive(Command.Drive, Count);
  if (Error != nullptr) return Refuse(Error, kCtlExitNoDrive);
  const ConsoleDrive *D = &Drives[Command.Drive - 1];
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
