// Revert with the administrator password, and PSID revert.
#pragma once

#include "platform/Uefi.h"
#include "records/Credential.h"
#include "records/DriveContext.h"

[[nodiscard]] EFI_STATUS RevertLockingSp(DriveContext *Context, const Credential &Password);
[[nodiscard]] EFI_STATUS RevertAdminSp(DriveContext *Context, const Credential &Password);
// ReversedPsid: the caller's PSID with its bytes reversed.
[[nodiscard]] EFI_STATUS PsidRevertAdminSp(DriveContext *Context, const Credential &ReversedPsid);
// An Enterprise drive: RevertSP on the Admin SP by the PSID, which brings
// the whole drive back to manufacture.
[[nodiscard]] EFI_STATUS PsidRevertEnterprise(DriveContext *Context, const Credential &ReversedPsid);
