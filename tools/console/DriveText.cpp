/*
 * Puts a drive's numbers and a command's result into English. SscOfDiscovery picks a feature code
 * out of a discovery response and SscName names it; DescribeStatusWord builds its text in the
 * caller's buffer through AppendText, while the other descriptions are string literals. AppendText
 * and AppendHex continue a NUL-terminated string and cut what doesn't fit, so calls can follow one
 * another on a buffer that starts out empty.
 */
#include "tools/console/DriveText.h"

constexpr UINT16 kStatusSupported = 0x0001;
constexpr UINT16 kStatusEnabled = 0x0002;
constexpr UINT16 kStatusLocked = 0x0004;
constexpr UINT16 kStatusSidBlocked = 0x0008;

UINT16 SscOfDiscovery(const UINT8 *Response, UINTN Size) {
  // The descriptors start after 48 bytes; this check also keeps Size - 4 below from wrapping.
  if (Size < 48) return 0;
  UINT32 Length = ((UINT32)Response[0] << 24) | ((UINT32)Response[1] << 16) | ((UINT32)Response[2] << 8) | Response[3];
  // Length doesn't count its own four bytes. Comparing it with Size - 4 avoids the sum 4 + Length,
  // which could wrap where UINTN has 32 bits.
  UINTN End = Length > Size - 4 ? Size : 4 + (UINTN)Length;
  UINT16 Ssc = 0;
  // The loop reads At to At + 3, so four bytes must lie before End. Each step is at least 4, so a
  // zero length byte can't stall it.
  for (UINTN At = 48; At + 4 <= End;) {
    UINT16 Code = (UINT16)((Response[At] << 8) | Response[At + 1]);
    // A later match replaces an earlier one; descriptors with other codes are stepped over.
    if (Code == 0x0100 || Code == 0x0203 || (Code >= 0x0301 && Code <= 0x0303)) Ssc = Code;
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

char *AppendText(char *Out, UINTN Size, const char *Text) {
  if (Size == 0) return Out;
  // If there is no NUL in the first Size - 1 bytes, nothing is added and the last byte becomes the
  // NUL.
  UINTN N = 0;
  while (N < Size - 1 && Out[N] != 0) N++;
  for (; *Text != 0 && N < Size - 1; Text++) Out[N++] = *Text;
  Out[N] = 0;
  return Out;
}

char *AppendHex(char *Out, UINTN Size, UINT64 Value) {
  char Digits[19] = "0x";
  char Reverse[16];
  int N = 0;
  // Digits come lowest first: 0x3000A is gathered as A, 0, 0, 0, 3 and then turned round. The loop
  // runs once even for 0, giving "0x0".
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
  // AppendText adds after existing text, so old contents would otherwise stay in front.
  Out[0] = 0;
  // Each test counts only when the ones before it have passed: 0x0004 alone reads as no locking
  // support, 0x0007 as locked. The SID bit is looked at separately and can follow any of the four
  // texts.
  if ((Word & kStatusSupported) == 0) {
    AppendText(Out, Size, "no locking support");
  } else if ((Word & kStatusEnabled) == 0) {
    AppendText(Out, Size, "not provisioned (no password set)");
  } else if ((Word & kStatusLocked) != 0) {
    AppendText(Out, Size, "locked");
  } else {
    AppendText(Out, Size, "unlocked");
  }
  if ((Word & kStatusSidBlocked) != 0) AppendText(Out, Size, ", SID blocked");
}

const char *DescribeCapabilities(UINT32 Word) {
  switch (Word) {
    case 0xA: return "no password set";
    case 0x3000A: return "administrator and user password set";
    case 0x1001A: return "administrator password set, user password not yet known";
    case 0x1000A: return "administrator password set, no user password";
    default: return "not a value this driver reports";
  }
}

const char *OutcomeSentence(CtlOp Op, EFI_STATUS Status) {
  if (Status == EFI_SUCCESS) {
    switch (Op) {
      case kCtlProvision: return "The drive is provisioned: it locks at every power cycle until unlocked.";
      case kCtlSetPassword: return "The password is set.";
      case kCtlUnlock: return "The drive is unlocked.";
      case kCtlDisable: return "Done: the password is removed.";
      case kCtlBlockSid: return "SID authentication is blocked until the next power cycle.";
      case kCtlPsidRevert: return "The drive is back in its factory state; its data is erased.";
      default: return "Done.";
    }
  }
  if (Status == EFI_ACCESS_DENIED) {
    return "The drive refused the password: it is not the one the drive holds.";
  }
  if (Status == EFI_ABORTED) {
    return "The drive has locked this password out after too many wrong tries. It accepts none until it is "
           "power-cycled: switch the machine off and on.";
  }
  // Has to stand before the general EFI_INVALID_PARAMETER line, which would otherwise answer for
  // the PSID too.
  if (Status == EFI_INVALID_PARAMETER && Op == kCtlPsidRevert) {
    return "The drive did not accept the PSID. Check the 32 characters printed on its label.";
  }
  if (Status == EFI_INVALID_PARAMETER) return "The drive refused the request as it stands.";
  if (Status == EFI_UNSUPPORTED) return "The drive or the driver does not support this.";
  if (Status == EFI_NOT_FOUND) return "The driver no longer knows this drive.";
  if (Status == EFI_OUT_OF_RESOURCES) return "The firmware ran out of memory.";
  if (Status == EFI_DEVICE_ERROR) return "The drive reported an error or did not answer as expected.";
  // Catches the statuses not listed above, so the caller gets a sentence and never null.
  return "The operation failed.";
}
