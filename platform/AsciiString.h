// NUL-terminated 8-bit strings: credentials, passwords and property names.
#pragma once

#include "platform/Uefi.h"

// Bytes before the NUL, looking at no more than Limit bytes; Limit when there
// is no NUL among them.
UINTN AsciiLengthBounded(const CHAR8 *String, UINTN Limit);
BOOLEAN AsciiEqual(const CHAR8 *A, const CHAR8 *B);

// A credential a caller hands in: at most 32 characters, its NUL within the
// first 33 bytes (records/Credential.h measures it).
constexpr UINTN kMaxCredentialLength = 32;
