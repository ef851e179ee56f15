// Unlock, TPer reset and Block SID.
#pragma once

#include "platform/Uefi.h"
#include "records/Credential.h"
#include "records/DeviceRecords.h"
#include "records/DriveContext.h"

constexpr UINT16 kTperResetComId = 0x0004;
constexpr UINT16 kBlockSidComId = 0x0005;

[[nodiscard]] EFI_STATUS UnlockDrive(DriveContext *Context, const Credential &Password,
                                       PasswordAuthority Authority);
// On an Enterprise drive this succeeds without sending anything.
[[nodiscard]] EFI_STATUS ResetTper(StorageDeviceRecord *Record, UINT32 Kind);
// Returns EFI_NOT_FOUND, with nothing sent, when the feature is absent, the SID's PIN has changed
// or the SID is already blocked.
[[nodiscard]] EFI_STATUS SendBlockSidCommand(DriveContext *Context);
