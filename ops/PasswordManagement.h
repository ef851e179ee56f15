// Administrator and user password changes, and User1 disable.
#pragma once

#include "platform/Uefi.h"
#include "records/DriveContext.h"

// PasswordPair: two 33-byte slots, current credential then new password,
// each at most 32 characters and a NUL.
constexpr UINTN kPasswordSlotSize = 33;
constexpr UINTN kPasswordPairSize = 66;
constexpr UINTN kMaxPasswordLength = 32;

// Slot1 is caller-allocated (kPasswordSlotSize bytes); *Slot2 is allocated
// here. EFI_INVALID_PARAMETER when a slot holds no NUL.
[[nodiscard]] EFI_STATUS SplitPasswordPair(const UINT8 *Pair, CHAR8 *Slot1, CHAR8 **Slot2);
[[nodiscard]] EFI_STATUS ChangeAdminPassword(DriveContext *Context, const UINT8 *Pair);
[[nodiscard]] EFI_STATUS SetAdmin1Pin(DriveContext *Context, const CHAR8 *Current, const CHAR8 *New);
[[nodiscard]] EFI_STATUS SetUserPassword(DriveContext *Context, const UINT8 *Pair);
[[nodiscard]] EFI_STATUS EnableUser1WithPin(DriveContext *Context, const CHAR8 *Current, const CHAR8 *New);
[[nodiscard]] EFI_STATUS ChangeUser1Pin(DriveContext *Context, const CHAR8 *Current, const CHAR8 *New);
[[nodiscard]] EFI_STATUS DisableUser1(DriveContext *Context, const CHAR8 *Admin1Password);
