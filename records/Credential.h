// A credential (password, PIN, PSID or the MSID) as it travels from the
// protocol entry down to the drive: Length bytes at Bytes, nothing read past
// them. A caller's is measured once, where it is handed in; no layer below
// looks for its terminator again.
#pragma once

#include "platform/AsciiString.h"
#include "platform/Uefi.h"

struct Credential {
  const UINT8 *Bytes;
  UINT32 Length;  // at most kMaxCredentialLength for a caller's
};

// No credential: what a message without one carries.
constexpr Credential kNoCredential = {nullptr, 0};

constexpr UINT32 kNotACredential = 0xFFFFFFFF;

// The length of the credential a caller's NUL-terminated Text holds:
// kNotACredential for no text or one longer than kMaxCredentialLength
// (nothing past its first 33 bytes is read).
inline UINT32 MeasureCredential(const CHAR8 *Text) {
  UINTN Length = kMaxCredentialLength + 1;
  if (Text != nullptr) {
    Length = AsciiLengthBounded(Text, kMaxCredentialLength + 1);
  }
  return Length <= kMaxCredentialLength ? (UINT32)Length : kNotACredential;
}

