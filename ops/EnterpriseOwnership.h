// Ownership and global-range locking of an Enterprise drive: every session
// authenticates after it opens, and the BandMaster0 and EraseMaster PINs
// follow the SID's.
#pragma once

#include "platform/Uefi.h"
#include "records/Credential.h"
#include "records/DriveContext.h"

// Sets the SID, BandMaster0 and EraseMaster PINs to NewPassword, each
// session authenticated with Current (the MSID on a drive not yet owned).
[[nodiscard]] EFI_STATUS TakeOwnershipEnterprise(DriveContext *Context, const Credential &Current,
                                                 const Credential &NewPassword);
// As BandMaster0 with Password: the global range locked for reads and
// writes, and again at every power cycle, in one Set of five values.
[[nodiscard]] EFI_STATUS SetupGlobalRangeLockingEnterprise(DriveContext *Context, const Credential &Password);
