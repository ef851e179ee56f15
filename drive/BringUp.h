// Drive bring-up: context, Level 0 discovery, Properties and the MSID.
#pragma once

#include "platform/Uefi.h"
#include "records/DeviceRecords.h"
#include "records/DriveContext.h"

constexpr UINT32 kDefaultMaxComPacketSize = 1024;

// On success the new context is in the record's context slot.
[[nodiscard]] EFI_STATUS BringUpDrive(StorageDeviceRecord *Record, UINT32 Kind);
[[nodiscard]] EFI_STATUS ExchangeProperties(DriveContext *Context);
[[nodiscard]] EFI_STATUS ReadMsid(DriveContext *Context, UINT32 *MsidLength, UINT8 **Msid);
// Releases the Msid buffer (wiped) and then the context; null is ignored.
void FreeDriveContext(DriveContext *Context);
