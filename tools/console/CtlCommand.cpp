/*
 * Turns a command line into an operation, a drive number and a role, or into a sentence saying why
 * the line was refused. ParseCtlCommand looks the first word up in a table whose flags decide
 * which further arguments are legal, then checks the combination once all are read. It cannot know
 * how many drives exist, so CheckCtlDrive tests the number against the real count separately.
 * NarrowCtlArgument turns 16-bit arguments into the plain char strings that the parser compares.
 * Functions that return a sentence return null for success, and the sentences are literals that
 * nobody frees.
 */
#include "tools/console/CtlCommand.h"

namespace {

struct OpName {
  const char *Name;
  CtlOp Op;
  BOOLEAN TakesDrive;
  BOOLEAN TakesRole;  // --user, and for set-password --admin
};

// The flags drive the parser, so a new command needs a row here and, by hand, a line in CtlUsage.
constexpr OpName kOps[] = {
    {"help", kCtlHelp, FALSE, FALSE},          {"list", kCtlList, FALSE, FALSE},
    {"status", kCtlStatus, TRUE, FALSE},       {"provision", kCtlProvision, TRUE, FALSE},
    {"set-password", kCtlSetPassword, TRUE, TRUE}, {"unlock", kCtlUnlock, TRUE, TRUE},
    {"disable", kCtlDisable, TRUE, TRUE},      {"block-sid", kCtlBlockSid, TRUE, FALSE},
    {"psid-revert", kCtlPsidRevert, TRUE, FALSE},
};

// Folds only A to Z; other bytes pass unchanged, whatever the locale.
char Lower(char C) { return C >= 'A' && C <= 'Z' ? (char)(C - 'A' + 'a') : C; }

// Command names and options compare without regard to case.
BOOLEAN Same(const char *A, const char *B) {
  // Testing only A for its end is enough: a shorter B differs at its terminator and stops the
  // loop. "yess" against "yes" stops at 's' against 0 and compares unequal.
  while (*A != 0 && Lower(*A) == Lower(*B)) {
    A++;
    B++;
  }
  return Lower(*A) == Lower(*B);
}

BOOLEAN AsksForHelp(const char *A) { return Same(A, "-h") || Same(A, "--help") || Same(A, "/?") || Same(A, "help"); }

// Decimal 1 to 999, digits only.
BOOLEAN ParseDrive(const char *Text, UINT32 *Drive) {
  UINT32 N = 0;
  UINTN Digits = 0;
  for (; Text[Digits] != 0; Digits++) {
    // Refusing a fourth character keeps N at 999 or less, so it cannot overflow. Leading zeros
    // count as digits: "007" is 7, "0007" is refused.
    if (Text[Digits] < '0' || Text[Digits] > '9' || Digits >= 3) return FALSE;
    N = N * 10 + (UINT32)(Text[Digits] - '0');
  }
  // Catches the empty string as well as "0" and "000"; *Drive is left untouched on every refusal.
  if (Digits == 0 || N == 0) return FALSE;
  *Drive = N;
  return TRUE;
}

}  // namespace

// On a refusal Out holds the defaults set here, not a half-read command, so the caller must look
// at the result before using it.
const char *ParseCtlCommand(UINTN Argc, const char *const *Argv, CtlCommand *Out) {
  Out->Op = kCtlHelp;
  Out->Drive = 0;
  Out->User = FALSE;
  if (Argc == 0) return "No command given. \"drivesecctl help\" lists the commands.";
  // Runs before the command lookup, so even "unlok --help" gives help and not an error.
  for (UINTN I = 0; I < Argc; I++) {
    if (AsksForHelp(Argv[I])) return nullptr;  // help wins wherever it stands
  }
  const OpName *Op = nullptr;
  for (const OpName &Candidate : kOps) {
    if (Same(Argv[0], Candidate.Name)) Op = &Candidate;
  }
  if (Op == nullptr) return "Unknown command. \"drivesecctl help\" lists the commands.";

  BOOLEAN Admin = FALSE, User = FALSE, HaveDrive = FALSE;
  UINT32 Drive = 0;
  for (UINTN I = 1; I < Argc; I++) {
    const char *A = Argv[I];
    // The dash is tested first, so options may stand before or after the drive number.
    if (A[0] == '-') {
      if (Op->TakesRole && Same(A, "--user")) {
        User = TRUE;
      } else if (Op->TakesRole && Same(A, "--admin")) {
        Admin = TRUE;
      } else {
        return "Unknown option for this command. \"drivesecctl help\" shows the options.";
      }
    } else if (!Op->TakesDrive) {
      return "This command takes no arguments.";
    } else if (HaveDrive) {
      return "Too many arguments: give one drive number. Passwords are asked for, never given on the command line.";
    } else if (!ParseDrive(A, &Drive)) {
      return "That is not a drive number. \"drivesecctl list\" shows the drive numbers.";
    } else {
      HaveDrive = TRUE;
    }
  }
  // These checks wait until the whole line is read, because the order of arguments is free.
  // "set-password" alone is told about the role first, then about the drive.
  if (Admin && User) return "Give either --admin or --user, not both.";
  // For unlock and disable a missing role means administrator; set-password has no such default.
  if (Op->Op == kCtlSetPassword && !Admin && !User) return "set-password needs --admin or --user.";
  if (Op->TakesDrive && !HaveDrive) return "Missing drive number. \"drivesecctl list\" shows the drive numbers.";
  Out->Op = Op->Op;
  Out->Drive = Drive;
  Out->User = User;
  return nullptr;
}

BOOLEAN IsYes(const char *Answer) { return Same(Answer, "yes"); }

const char *CheckCtlDrive(UINT32 Drive, UINTN DriveCount) {
  if (DriveCount == 0) return "No drive is attached to the drive security driver.";
  // Drive numbers start at 1, so DriveCount itself is still valid.
  if (Drive == 0 || Drive > DriveCount) return "There is no drive with that number. \"drivesecctl list\" shows them.";
  return nullptr;
}

const char *CtlUsage() {
  return "usage: drivesecctl COMMAND [OPTIONS] [DRIVE]\n"
         "  list                          every drive: kind, SSC, status and capabilities\n"
         "  status DRIVE                  one drive's status\n"
         "  provision DRIVE               take a new drive over and set its administrator password\n"
         "  set-password --admin DRIVE    change the administrator password\n"
         "  set-password --user DRIVE     set or change the user password\n"
         "  unlock [--user] DRIVE         unlock with the administrator (or user) password\n"
         "  disable DRIVE                 remove all passwords: reverts the drive (erases it)\n"
         "  disable --user DRIVE          remove the user password\n"
         "  block-sid DRIVE               block SID authentication until the next power cycle\n"
         "  psid-revert DRIVE             revert to factory state with the PSID on the label (erases it)\n"
         "  help, -h, --help              this text\n"
         "Commands and options may be typed in any case. Passwords and PSIDs are asked for at a\n"
         "prompt and not shown (ASCII only, at most 32 characters); Esc or Ctrl-C cancels.\n";
}

// Out must have room for kCtlArgumentMax characters and a terminator.
BOOLEAN NarrowCtlArgument(const CHAR16 *Argument, char *Out) {
  UINTN I = 0;
  for (; Argument[I] != 0; I++) {
    if (I >= kCtlArgumentMax || Argument[I] < 0x20 || Argument[I] > 0x7E) {
      Out[0] = 0;
      return FALSE;
    }
    Out[I] = (char)Argument[I];
  }
  Out[I] = 0;
  return TRUE;
}
