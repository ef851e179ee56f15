// Driver entry and drive registration: what the firmware and the platform's
// storage drivers call.
#pragma once

#include "platform/SystemTable.h"
#include "records/DeviceRecords.h"

// The entry sequence; the image entry point records the system table first.
EFI_STATUS EFIAPI DriverEntry(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
EFI_STATUS EFIAPI AttachDevice(StorageDeviceRecord *Record, UINT32 Kind);
EFI_STATUS EFIAPI DetachDevice(StorageDeviceRecord *Record, UINT32 Kind);
[[nodiscard]] EFI_STATUS CreateReadyToBootEvent();

// Forgets all driver-wide state, the session records with it, without
// freeing anything (host tests start each case on a fresh simulated firmware).
void ForgetDriverState();
