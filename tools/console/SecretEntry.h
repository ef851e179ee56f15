// Typing a password or PSID at the console: one key at a time, nothing
// echoed but one '*' per character, at most 32 characters. One rule for
// every key that is not taken: a character outside printable ASCII, or one
// past the 32nd, is refused as it is typed and said so, and the line stays
// as it was, so Backspace always edits it. The caller wipes the line once
// it has used it. Builds for the host and for UEFI.
#pragma once

#include "platform/Uefi.h"

constexpr UINT32 kSecretMax = 32;
constexpr UINT32 kPsidLength = 32;
constexpr UINT16 kScanDelete = 0x08;  // what a terminal's DEL (0x7F) arrives as
constexpr UINT16 kScanEsc = 0x17;

struct SecretLine {
  char Text[kSecretMax + 1];
  UINT32 Length;
};

enum SecretKey : UINT8 {
  kSecretAdded,     // echo '*'
  kSecretErased,    // take one '*' back
  kSecretIgnored,   // nothing to show
  kSecretTooLong,   // a key past the 32nd: not taken, say so
  kSecretNotAscii,  // a character outside printable ASCII (Tab too): not taken, say so
  kSecretDone,      // Enter
  kSecretSkip,      // Esc
  kSecretCancel,    // Ctrl-C
};

void StartSecretLine(SecretLine *Line);
// One key as EFI_INPUT_KEY reports it. Backspace is Ctrl-H (0x08), DEL
// (0x7F) or the Delete key, as serial terminals send it.
SecretKey FeedSecretKey(SecretLine *Line, CHAR16 Unicode, UINT16 ScanCode);
// TRUE for a key that erases the character before the cursor.
BOOLEAN IsEraseKey(CHAR16 Unicode, UINT16 ScanCode);
// What a refused key gets on the console.
const char *RefusedKeySentence(SecretKey Result);
// Null when the finished line may go to the drive, else why not.
const char *PasswordProblem(const SecretLine *Line);
const char *PsidProblem(const SecretLine *Line);
BOOLEAN SameSecret(const SecretLine *A, const SecretLine *B);
// Zeroes the whole line; the writes are not optimised away.
void WipeSecretLine(SecretLine *Line);
