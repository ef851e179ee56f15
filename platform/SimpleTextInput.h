// EFI_SIMPLE_TEXT_INPUT_PROTOCOL: keys from the console (ConIn).
#pragma once

#include "platform/Uefi.h"

struct EFI_INPUT_KEY {
  // Zero for an ordinary character; keys such as the arrows set this and leave UnicodeChar zero.
  UINT16 ScanCode;
  CHAR16 UnicodeChar;
};

struct EFI_SIMPLE_TEXT_INPUT_PROTOCOL;

typedef EFI_STATUS(EFIAPI *EFI_INPUT_RESET)(EFI_SIMPLE_TEXT_INPUT_PROTOCOL *This, BOOLEAN ExtendedVerification);
// Does not wait: with no key pending it returns EFI_NOT_READY, so a caller polls or waits on
// WaitForKey first.
typedef EFI_STATUS(EFIAPI *EFI_INPUT_READ_KEY)(EFI_SIMPLE_TEXT_INPUT_PROTOCOL *This, EFI_INPUT_KEY *Key);

struct EFI_SIMPLE_TEXT_INPUT_PROTOCOL {
  EFI_INPUT_RESET Reset;
  EFI_INPUT_READ_KEY ReadKeyStroke;
  EFI_EVENT WaitForKey;
};
static_assert(sizeof(EFI_SIMPLE_TEXT_INPUT_PROTOCOL) == 24, "text input layout");
