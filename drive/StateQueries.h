// Small drive state queries (User1 enabled, the data removal mechanism, the
// Enterprise global range) and the Locking SP session they share with the
// password operations.
#pragma once

#include "platform/Uefi.h"
#include "records/Credential.h"
#include "records/DriveContext.h"

[[nodiscard]] EFI_STATUS OpenLockingSpSession(DriveContext *Context, const Credential &Password,
                                                PasswordAuthority Authority);
[[nodiscard]] EFI_STATUS QueryUser1Enabled(DriveContext *Context, const Credential &Admin1Password, UINT8 *Enabled);
[[nodiscard]] EFI_STATUS ReadActiveDataRemovalMechanism(DriveContext *Context, UINT8 *Mechanism);
// Enterprise drives: whether locking is enabled on the global range, asked
// of the drive as BandMaster0 with the MSID unless GlobalRangeState already
// holds the answer. A BandMaster0 that refuses the MSID counts as locking
// enabled; a failure after the session opened leaves "not enabled" and is
// returned.
[[nodiscard]] EFI_STATUS QueryGlobalRangeState(DriveContext *Context);
// Expected erase time of the active data removal mechanism, or -1.
INT32 EstimateEraseSeconds(DriveContext *Context);
