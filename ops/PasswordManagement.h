// Administrator and user password changes, and User1 disable.
#pragma once

#include "platform/AsciiString.h"
#include "platform/Uefi.h"
#include "records/Credential.h"
#include "records/DriveContext.h"

// PasswordPair: two 33-byte slots, current credential then new password,
// each at most 32 characters and a NUL.
constexpr UINTN kMaxPasswordLength = kMaxCredentialLength;
constexpr UINTN kPasswordSlotSize = kMaxPasswordLength + 1;
constexpr UINTN kPasswordPairSize = 2 * kPasswordSlotSize;
static_assert(kPasswordSlotSize == 33 && kPasswordPairSize == 66, "callers lay the PasswordPair out so");

// The pair's two passwords, each slot measured here once and copied into a
// zero-filled pool block of kPasswordSlotSize bytes of its own, which the
// caller wipes and frees. EFI_INVALID_PARAMETER, nothing allocated, when a
// slot holds no NUL; a failed allocation leaves nothing allocated either.
[[nodiscard]] EFI_STATUS SplitPasswordPair(const UINT8 *Pair, Credential Passwords[2]);
[[nodiscard]] EFI_STATUS ChangeAdminPassword(DriveContext *Context, const UINT8 *Pair);
[[nodiscard]] EFI_STATUS SetAdmin1Pin(DriveContext *Context, const Credential &Current, const Credential &New);
[[nodiscard]] EFI_STATUS SetUserPassword(DriveContext *Context, const UINT8 *Pair);
[[nodiscard]] EFI_STATUS EnableUser1WithPin(DriveContext *Context, const Credential &Current, const Credential &New);
[[nodiscard]] EFI_STATUS ChangeUser1Pin(DriveContext *Context, const Credential &Current, const Credential &New);
[[nodiscard]] EFI_STATUS DisableUser1(DriveContext *Context, const Credential &Admin1Password);
