// Revert with the administrator password, and PSID revert.
#pragma once

#include "platform/Uefi.h"
#include "records/DriveContext.h"

[[nodiscard]] EFI_STATUS RevertLockingSp(DriveContext *Context, const CHAR8 *Password);
[[nodiscard]] EFI_STATUS RevertAdminSp(DriveContext *Context, const CHAR8 *Password);
// ReversedPsid: the caller's PSID with its bytes reversed, NUL-terminated.
[[nodiscard]] EFI_STATUS PsidRevertAdminSp(DriveContext *Context, const CHAR8 *ReversedPsid);
