// Credential buffers as callers of the DriveSecurityProtocol pass them: a
// password NUL-padded to 33 bytes (Unlock hands its first 32 to SMM), and a
// PasswordPair of two 33-byte slots, current credential then new password.
// Text past 32 characters is cut. Free of GoogleTest, so the fuzz targets
// use it too.
#pragma once

#include <algorithm>
#include <array>
#include <string>

#include "platform/Uefi.h"
#include "records/Credential.h"

namespace testsupport {

// Text as the credential a protocol entry hands down once it has measured
// it: its bytes before the NUL, which nothing below the entry reads; null
// gives no credential.
inline Credential Cred(const char *Text) {
  if (Text == nullptr) return kNoCredential;
  UINT32 Length = 0;
  while (Text[Length] != '\0') Length++;
  return Credential{(const UINT8 *)Text, Length};
}
inline Credential Cred(const std::string &Text) { return Credential{(const UINT8 *)Text.data(), (UINT32)Text.size()}; }

constexpr size_t kPasswordSlotSize = 33;

inline void FillPasswordSlot(CHAR8 *Slot, const std::string &Text) {
  std::copy(Text.begin(), Text.begin() + std::min<size_t>(Text.size(), kPasswordSlotSize - 1), Slot);
}

// From a C string: no std::string temporary, so callers whose stack depth
// is measured keep only the 33 bytes in their frame.
inline void FillPasswordSlot(CHAR8 *Slot, const char *Text) {
  for (size_t I = 0; I < kPasswordSlotSize - 1 && Text[I] != '\0'; I++) Slot[I] = Text[I];
}

struct PasswordBuffer {
  explicit PasswordBuffer(const std::string &Text) { FillPasswordSlot(Bytes.data(), Text); }
  explicit PasswordBuffer(const char *Text) { FillPasswordSlot(Bytes.data(), Text); }
  CHAR8 *Data() { return Bytes.data(); }
  std::array<CHAR8, kPasswordSlotSize> Bytes{};
};

struct PasswordPairBuffer {
  PasswordPairBuffer(const std::string &Current, const std::string &New) {
    FillPasswordSlot(Bytes.data(), Current);
    FillPasswordSlot(Bytes.data() + kPasswordSlotSize, New);
  }
  PasswordPairBuffer(const char *Current, const char *New) {
    FillPasswordSlot(Bytes.data(), Current);
    FillPasswordSlot(Bytes.data() + kPasswordSlotSize, New);
  }
  CHAR8 *Data() { return Bytes.data(); }
  std::array<CHAR8, 2 * kPasswordSlotSize> Bytes{};
};

}  // namespace testsupport
