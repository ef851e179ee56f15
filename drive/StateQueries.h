// Small drive state queries and the Locking SP session they share with the
// password operations.
#pragma once

#include "platform/Uefi.h"
#include "records/DriveContext.h"

[[nodiscard]] EFI_STATUS OpenLockingSpSession(DriveContext *Context, const CHAR8 *Credential,
                                                PasswordAuthority Authority);
[[nodiscard]] EFI_STATUS QueryUser1Enabled(DriveContext *Context, const CHAR8 *Admin1Credential, UINT8 *Enabled);
[[nodiscard]] EFI_STATUS ReadActiveDataRemovalMechanism(DriveContext *Context, UINT8 *Mechanism);
// Expected erase time of the active data removal mechanism, or -1.
INT32 EstimateEraseSeconds(DriveContext *Context);
