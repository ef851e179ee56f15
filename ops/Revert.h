// Revert with the administrator password, and PSID revert.
#pragma once

#include "platform/Uefi.h"
#include "records/DriveContext.h"

[[nodiscard]] EFI_STATUS RevertLockingSp(DriveContext *Context, const CHAR8 *Password);
[[nodiscard]] EFI_STATUS RevertAdminSp(DriveContext *Context, const CHAR8 *Password);
// ReversedPsid: the caller's PSID with its bytes reversed, NUL-terminated.
[[nodiscard]] EFI_STATUS PsidRevertAdminSp(DriveContext *Context, const CHAR8 *ReversedPsid);
// An Enterprise drive: RevertSP on the Admin SP by the PSID, which brings
// the whole drive back to manufacture.
[[nodiscard]] EFI_STATUS PsidRevertEnterprise(DriveContext *Context, const CHAR8 *ReversedPsid);
