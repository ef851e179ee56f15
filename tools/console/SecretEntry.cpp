/*
 * Collects a secret key by key into a caller-owned SecretLine and checks the finished line.
 * StartSecretLine must run first: FeedSecretKey writes no NUL when it adds a character and relies
 * on the bytes after Length being zero.
 */
#include "tools/console/SecretEntry.h"

void WipeSecretLine(SecretLine *Line) {
  volatile UINT8 *P = (volatile UINT8 *)Line;
  for (UINTN I = 0; I < sizeof(*Line); I++) P[I] = 0;
}

void StartSecretLine(SecretLine *Line) { WipeSecretLine(Line); }

BOOLEAN IsEraseKey(CHAR16 Unicode, UINT16 ScanCode) {
  return Unicode == 0x08 || Unicode == 0x7F || (Unicode == 0 && ScanCode == kScanDelete);
}

SecretKey FeedSecretKey(SecretLine *Line, CHAR16 Unicode, UINT16 ScanCode) {
  // Both codes are compared, so a character that arrives with this scan code is not taken for Esc.
  if (Unicode == 0 && ScanCode == kScanEsc) return kSecretSkip;
  if (Unicode == 0x03) return kSecretCancel;
  if (Unicode == u'\r' || Unicode == u'\n') return kSecretDone;
  // Has to precede the printable range test, which would refuse 0x08 and 0x7F as not ASCII.
  if (IsEraseKey(Unicode, ScanCode)) {
    if (Line->Length == 0) return kSecretIgnored;
    Line->Text[--Line->Length] = 0;
    return kSecretErased;
  }
  if (Unicode == 0) return kSecretIgnored;  // arrows, function keys: no character
  if (Unicode < 0x20 || Unicode > 0x7E) return kSecretNotAscii;  // Tab, other controls, non-ASCII
  // The 32nd character goes to Text[31], leaving Text[32] as the NUL.
  if (Line->Length >= kSecretMax) return kSecretTooLong;
  Line->Text[Line->Length++] = (char)Unicode;
  return kSecretAdded;
}

const char *RefusedKeySentence(SecretKey Result) {
  if (Result == kSecretTooLong) return "(at most 32 characters: that key was not taken)";
  if (Result == kSecretNotAscii) return "(only printable ASCII characters are taken: that key was not)";
  return "";
}

const char *PasswordProblem(const SecretLine *Line) {
  if (Line->Length == 0) return "A password cannot be empty. Nothing was sent to the drive.";
  return nullptr;
}

const char *PsidProblem(const SecretLine *Line) {
  if (Line->Length != kPsidLength)
    return "A PSID has exactly 32 characters, as printed on the drive's label. Nothing was sent to the drive.";
  return nullptr;
}

BOOLEAN SameSecret(const SecretLine *A, const SecretLine *B) {
  if (A->Length != B->Length) return FALSE;
  UINT8 Differ = 0;
  // Gathers the differences of all characters instead of stopping at the first mismatch.
  for (UINT32 I = 0; I < A->Length; I++) Differ |= (UINT8)(A->Text[I] ^ B->Text[I]);
  return Differ == 0;
}
