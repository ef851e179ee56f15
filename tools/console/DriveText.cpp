/*
 * Turns the words and bytes read from a drive into sentences and exit statuses for the console
 * tools, without talking to the drive itself. StateOutcome judges an operation before it runs,
 * from the status and capability words; a null sentence lets it go on. OperationOutcome judges the
 * status it ended with, using those earlier words to choose between causes that share one status,
 * and leaves the remaining cases to OutcomeSentence. No state is kept between calls. Returned
 * sentences are string literals, so they stay valid and are not freed, while the Append functions
 * extend text already in the caller's buffer.
 */
#include "tools/console/DriveText.h"


// Fewer than 48 bytes cannot reach the first descriptor and give 0. That check also keeps Size - 4
// below from wrapping.
UINT16 SscOfDiscovery(const UINT8 *Response, UINTN Size) {
  if (Size < 48) return 0;
  UINT32 Length = ((UINT32)Response[0] << 24) | ((UINT32)Response[1] << 16) | ((UINT32)Response[2] << 8) | Response[3];
  // The big-endian length does not count its own four bytes, hence the 4 added here. End is cut to
  // Size, so a length larger than what was received cannot carry the loop past the buffer: with
  // Size 512, a Length of 124 gives End 128 and a Length of 1000 gives 512.
  UINTN End = Length > Size - 4 ? Size : 4 + (UINTN)Length;
  UINT16 Ssc = 0;
  // A descriptor is a 4-byte header, code in bytes 0 and 1 and payload length in byte 3, followed
  // by the payload. The loop condition makes sure the whole header lies before End. A descriptor
  // at 48 with payload length 16 puts the next one at 68.
  for (UINTN At = 48; At + 4 <= End;) {
    UINT16 Code = (UINT16)((Response[At] << 8) | Response[At + 1]);
    if (Code == 0x0100 || Code == 0x0203 || (Code >= 0x0301 && Code <= 0x0303)) Ssc = Code;
    // Moves on by at least 4 even when the payload length is 0, so the loop ends on any input.
    At += 4 + (UINTN)Response[At + 3];
  }
  return Ssc;
}

const char *SscName(UINT16 FeatureCode) {
  switch (FeatureCode) {
    case 0x0100: return "Enterprise";
    case 0x0203: return "Opal 2";
    case 0x0301: return "Opalite";
    case 0x0302: return "Pyrite 1";
    case 0x0303: return "Pyrite 2";
    default: return "unknown SSC";
  }
}

const char *KindName(UINT32 Kind) {
  switch (Kind) {
    case 1: return "kind 1 (port)";
    case 2: return "kind 2 (controller)";
    case 3: return "kind 3 (direct)";
    default: return "unknown kind";
  }
}

// Out must already hold a string, even an empty one, because the text goes after its first NUL.
// Text that does not fit is cut without notice, and one byte is kept for the NUL: with Size 8 and
// "abc" in Out, appending "defghij" leaves "abcdefg".
char *AppendText(char *Out, UINTN Size, const char *Text) {
  if (Size == 0) return Out;
  UINTN N = 0;
  while (N < Size - 1 && Out[N] != 0) N++;
  for (; *Text != 0 && N < Size - 1; Text++) Out[N++] = *Text;
  Out[N] = 0;
  return Out;
}

char *AppendHex(char *Out, UINTN Size, UINT64 Value) {
  // Room for "0x", the 16 digits of a full 64-bit value and the NUL.
  char Digits[19] = "0x";
  char Reverse[16];
  int N = 0;
  // Digits come out lowest first and are turned round below: 0x1A gives 'A', '1' and then "0x1A".
  // The test stands at the end so that 0 still yields one digit, "0x0".
  do {
    Reverse[N++] = "0123456789ABCDEF"[Value & 0xF];
    Value >>= 4;
  } while (Value != 0);
  int I = 2;
  while (N > 0) Digits[I++] = Reverse[--N];
  Digits[I] = 0;
  return AppendText(Out, Size, Digits);
}

void DescribeStatusWord(UINT16 Word, char *Out, UINTN Size) {
  if (Size == 0) return;
  // AppendText looks for the end of existing text, so the buffer has to be made an empty string
  // first.
  Out[0] = 0;
  // The first bit found missing decides, so the locked bit counts only when the supported and
  // enabled bits are set. 0x0007 reads "locked", 0x0003 "unlocked", and 0x0004 alone "no locking
  // support".
  if ((Word & kStatusSupported) == 0) {
    AppendText(Out, Size, "no locking support");
  } else if ((Word & kStatusEnabled) == 0) {
    AppendText(Out, Size, "not provisioned (no password set)");
  } else if ((Word & kStatusLocked) != 0) {
    AppendText(Out, Size, "locked");
  } else {
    AppendText(Out, Size, "unlocked");
  }
  // Independent of the chain above and added to whichever phrase it chose: 0x000B reads "unlocked,
  // SID blocked".
  if ((Word & kStatusSidBlocked) != 0) AppendText(Out, Size, ", SID blocked");
}

// Compares the whole word, not single bits, so a word that differs anywhere falls to the default.
// UserPasswordOf tests two of the same values and has to agree with this table.
const char *DescribeCapabilities(UINT32 Word) {
  switch (Word) {
    case 0xA: return "no password set";
    case 0x3000A: return "administrator and user password set";
    case 0x1001A: return "administrator password set, user password not yet known";
    case 0x1000A: return "administrator password set, no user password";
    default: return "not a value this driver reports";
  }
}

// Anything but the two exact words is unknown, including 0x1001A and 0xA. StateOutcome stops a
// user operation only on kUserNone, so an unknown state lets the drive itself decide.
UserPassword UserPasswordOf(UINT32 Capabilities) {
  if (Capabilities == 0x3000A) return kUserSet;
  if (Capabilities == 0x1000A) return kUserNone;
  return kUserUnknown;
}

namespace {

constexpr const char *kSidBlocked =
    "SID authentication is blocked on this drive until the next power cycle, and taking a drive over needs it. "
    "Nothing was sent. Switch the machine off and on (the unlock prompt or the shell's \"reset\" does it), "
    "then provision before anything blocks SID.";
constexpr const char *kNotProvisioned =
    "The drive is not provisioned: it has no password and nothing on it is locked. Nothing was sent. "
    "\"drivesecctl provision\" sets the first administrator password.";
constexpr const char *kNoUser =
    "The drive has no user password. Nothing was sent. Use the administrator password (leave out --user), "
    "or set a user password with \"drivesecctl set-password --user\".";

CtlOutcome Say(const char *Sentence, EFI_STATUS Exit) { return {Sentence, Exit}; }

}  // namespace

CtlOutcome StateOutcome(CtlOp Op, BOOLEAN User, UINT16 Status, UINT32 Capabilities) {
  BOOLEAN Enabled = (Status & kStatusEnabled) != 0;
  BOOLEAN Enterprise = (Status & kStatusEnterprise) != 0;
  UserPassword UserState = UserPasswordOf(Capabilities);
  // These two operations are settled before the locking support test, so a drive without the
  // supported bit can still be given Block SID or a PSID revert.
  switch (Op) {
    case kCtlBlockSid:
      // Tested ahead of ownership: a drive that is both blocked and owned is reported as blocked.
      if ((Status & kStatusSidBlocked) != 0)
        return Say("SID authentication is already blocked on this drive until the next power cycle. Nothing was sent.",
                   kCtlExitSidBlocked);
      if (Enabled)
        return Say("The drive is owned: it has an administrator password, so its SID is no longer the factory value "
                   "and there is nothing for Block SID to guard. Nothing was sent.",
                   kCtlExitOwned);
      return Say(nullptr, EFI_SUCCESS);
    case kCtlPsidRevert: return Say(nullptr, EFI_SUCCESS);
    default: break;
  }
  if ((Status & kStatusSupported) == 0)
    return Say("The drive does not support locking: there is no password to set or use. Nothing was sent.",
               kCtlExitUnsupported);
  switch (Op) {
    case kCtlProvision:
      // Ownership comes before the SID test, because a power cycle would not help someone
      // provision a drive that already has a password.
      if (Enabled)
        return Say("The drive is already provisioned: it has an administrator password. Nothing was sent. "
                   "\"drivesecctl set-password --admin\" changes it.",
                   kCtlExitOwned);
      if ((Status & kStatusSidBlocked) != 0) return Say(kSidBlocked, kCtlExitSidBlocked);
      return Say(nullptr, EFI_SUCCESS);
    case kCtlSetPassword:
      if (!Enabled) return Say(kNotProvisioned, kCtlExitNotProvisioned);
      if (User && Enterprise)
        return Say("An Enterprise drive has no user password this driver can set. Nothing was sent.",
                   kCtlExitUnsupported);
      return Say(nullptr, EFI_SUCCESS);
    case kCtlUnlock:
      if (!Enabled) return Say(kNotProvisioned, kCtlExitNotProvisioned);
      // Only a known absence stops the unlock; with kUserUnknown the password is still tried, and
      // OperationOutcome words a refusal accordingly.
      if (User && UserState == kUserNone) return Say(kNoUser, kCtlExitNoUser);
      return Say(nullptr, EFI_SUCCESS);
    case kCtlDisable:
      if (!Enabled) return Say(kNotProvisioned, kCtlExitNotProvisioned);
      if (Enterprise)
        return Say("An Enterprise drive cannot be disabled this way. Nothing was sent. \"drivesecctl psid-revert\" "
                   "returns it to its factory state (and erases it).",
                   kCtlExitUnsupported);
      if (User && UserState == kUserNone)
        return Say("The drive has no user password: there is nothing to remove. Nothing was sent.", kCtlExitNoUser);
      // The revert ends as SID: with SID blocked it would stop half-way.
      if (!User && (Status & kStatusSidBlocked) != 0)
        return Say("SID authentication is blocked on this drive until the next power cycle, and the revert needs "
                   "it. Nothing was sent. Switch the machine off and on, then disable the drive.",
                   kCtlExitSidBlocked);
      return Say(nullptr, EFI_SUCCESS);
    default: return Say(nullptr, EFI_SUCCESS);
  }
}

// The order of the tests matters: cases tied to one operation come before the general mapping of
// the same status, which would otherwise answer for them.
CtlOutcome OperationOutcome(CtlOp Op, BOOLEAN User, EFI_STATUS Status, UINT16 StatusBefore, UINT32 Capabilities,
                            UINT16 StatusAfter) {
  if (Status == EFI_SUCCESS) {
    switch (Op) {
      case kCtlProvision:
        if ((StatusAfter & kStatusLocked) != 0)
          return Say("The drive is provisioned and locked now: its data cannot be read until it is unlocked. "
                     "\"drivesecctl unlock\" with this drive's number unlocks it now; at every power cycle it locks "
                     "again and the unlock prompt asks for the password.",
                     EFI_SUCCESS);
        return Say("The drive is provisioned and unlocked now; it locks at every power cycle, and then the unlock "
                   "prompt asks for the password.",
                   EFI_SUCCESS);
      case kCtlSetPassword:
        return Say(User ? "The user password is set. The administrator password is unchanged."
                        : "The administrator password is changed: from now on only the new one is taken.",
                   EFI_SUCCESS);
      case kCtlUnlock: return Say("The drive is unlocked.", EFI_SUCCESS);
      case kCtlDisable:
        return Say(User ? "The user password is removed; the administrator password stays."
                        : "The drive is reverted to its factory state: every password is removed and all its data "
                          "is erased.",
                   EFI_SUCCESS);
      case kCtlBlockSid: return Say("SID authentication is blocked until the next power cycle.", EFI_SUCCESS);
      case kCtlPsidRevert: return Say("The drive is back in its factory state; its data is erased.", EFI_SUCCESS);
      default: return Say("Done.", EFI_SUCCESS);
    }
  }
  // For a PSID revert both statuses mean a refused PSID. Without this test, EFI_INVALID_PARAMETER
  // would reach the final mapping and exit as kCtlExitDriveRefused.
  if (Op == kCtlPsidRevert && (Status == EFI_ACCESS_DENIED || Status == EFI_INVALID_PARAMETER))
    return Say("The drive did not accept the PSID. Check the 32 characters printed on its label.", kCtlExitRefused);
  if (Status == EFI_ACCESS_DENIED) {
    // Unless the capability word says a user password is set, a refusal has two possible causes,
    // and the sentence names both.
    if (Op == kCtlUnlock && User && UserPasswordOf(Capabilities) != kUserSet)
      return Say("The drive refused the user password: it is not the drive's user password, or the drive has no "
                 "user password. The administrator password also unlocks it.",
                 kCtlExitRefused);
    // With no user password on the drive, the refused credential can only have been the
    // administrator's. The next test covers the set and unknown states, where either password
    // might have been meant.
    if (Op == kCtlSetPassword && User && UserPasswordOf(Capabilities) == kUserNone)
      return Say("The drive refused the administrator password: it is not the one the drive holds.", kCtlExitRefused);
    if (Op == kCtlSetPassword && User)
      return Say("The drive refused the password: it is neither the administrator password nor the current user "
                 "password.",
                 kCtlExitRefused);
    return Say(User && Op == kCtlUnlock ? "The drive refused the user password: it is not the one the drive holds."
                                        : "The drive refused the administrator password: it is not the one the drive "
                                          "holds.",
               kCtlExitRefused);
  }
  if (Status == EFI_ABORTED) {
    // An abort has two readings. When the SID was already blocked before a provision or disable,
    // the block is reported; otherwise the sentence would blame too many wrong tries.
    if ((StatusBefore & kStatusSidBlocked) != 0 && (Op == kCtlProvision || Op == kCtlDisable))
      return Say(kSidBlocked, kCtlExitSidBlocked);
    return Say(User && Op == kCtlUnlock
                   ? "The drive has locked the user password out after too many wrong tries: it takes no user "
                     "password until it is power-cycled (switch the machine off and on). The administrator password "
                     "may still unlock it."
                   : "The drive has locked the administrator password out after too many wrong tries: it takes none "
                     "until it is power-cycled (switch the machine off and on).",
               kCtlExitLockedOut);
  }
  // Here and in the next test EFI_NOT_FOUND has a meaning of its own; for other operations it
  // falls through to the mapping below and means the driver lost the drive.
  if (Status == EFI_NOT_FOUND && Op == kCtlBlockSid)
    return Say("The drive refused Block SID: it has no Block SID feature, or its SID was already changed from the "
               "factory value.",
               kCtlExitUnsupported);
  if (Status == EFI_NOT_FOUND && Op == kCtlUnlock && User)
    return Say("The user password was taken, but its range covers no blocks: nothing was unlocked.",
               kCtlExitNoUser);
  // Statuses are translated, not passed on, since some carry another meaning as exit codes:
  // EFI_INVALID_PARAMETER would read as a bad command line and EFI_NOT_FOUND as a wrong drive
  // number. A status not listed exits as kCtlExitDeviceError.
  return Say(OutcomeSentence(Op, Status), Status == EFI_UNSUPPORTED        ? kCtlExitUnsupported
                                          : Status == EFI_NOT_FOUND        ? kCtlExitDriveGone
                                          : Status == EFI_OUT_OF_RESOURCES ? kCtlExitNoMemory
                                          : Status == EFI_INVALID_PARAMETER ? kCtlExitDriveRefused
                                                                            : kCtlExitDeviceError);
}

// Zero can stand in for both status words because the unlock cases of OperationOutcome read
// neither.
const char *PromptRefusal(BOOLEAN User, EFI_STATUS Status, UINT32 Capabilities) {
  return OperationOutcome(kCtlUnlock, User, Status, 0, Capabilities, 0).Sentence;
}

const char *OutcomeSentence(CtlOp Op, EFI_STATUS Status) {
  if (Status == EFI_SUCCESS) return "Done.";
  if (Status == EFI_ACCESS_DENIED) return "The drive refused the credential.";
  if (Status == EFI_ABORTED) return "The drive has locked the credential out after too many wrong tries.";
  if (Status == EFI_INVALID_PARAMETER) return "The drive refused the request as it stands.";
  if (Status == EFI_UNSUPPORTED) return "The drive or the driver does not support this.";
  if (Status == EFI_NOT_FOUND)
    return "The driver found nothing it could use: the drive's answer lacked the value asked for, or the driver no "
           "longer holds this drive.";
  if (Status == EFI_OUT_OF_RESOURCES) return "The firmware ran out of memory.";
  if (Status == EFI_DEVICE_ERROR) return "The drive reported an error or did not answer as expected.";
  return "The operation failed.";
}
