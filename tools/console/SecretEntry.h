// Typing a password or PSID at the console: one key at a time, nothing
// echoed but one '*' per character, at most 32 characters. The caller wipes
// the line once it has used it. Builds for the host and for UEFI.
#pragma once

#include "platform/Uefi.h"

constexpr UINT32 kSecretMax = 32;
constexpr UINT32 kPsidLength = 32;
constexpr UINT16 kScanEsc = 0x17;

struct SecretLine {
  char Text[kSecretMax + 1];
  UINT32 Length;
  BOOLEAN Overflow;  // a key came after the 32nd character
};

enum SecretKey : UINT8 {
  kSecretAdded,    // echo '*'
  kSecretErased,   // take one '*' back
  kSecretIgnored,  // nothing to show
  kSecretTooLong,  // the 33rd character: say so once
  kSecretDone,     // Enter
  kSecretSkip,     // Esc
  kSecretCancel,   // Ctrl-C
};

void StartSecretLine(SecretLine *Line);
// One key as EFI_INPUT_KEY reports it.
SecretKey FeedSecretKey(SecretLine *Line, CHAR16 Unicode, UINT16 ScanCode);
// Null when the finished line may go to the drive, else why not.
const char *PasswordProblem(const SecretLine *Line);
const char *PsidProblem(const SecretLine *Line);
BOOLEAN SameSecret(const SecretLine *A, const SecretLine *B);
// Zeroes the whole line; the writes are not optimised away.
void WipeSecretLine(SecretLine *Line);
