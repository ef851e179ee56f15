// Loads drivesec.efi (or a copy of it) from the device this application came
// from.
#pragma once

#include "platform/SystemTable.h"

// LoadImage of FilePath on that device: its status, and the handle it gave
// (null when it gave none).
EFI_STATUS LoadImageFromOwnDevice(EFI_HANDLE ImageHandle, const CHAR16 *FilePath, EFI_HANDLE *Image);
// LoadImage, then StartImage.
EFI_STATUS LoadDriverFromOwnDevice(EFI_HANDLE ImageHandle, const CHAR16 *FilePath, EFI_HANDLE *DriverImage);
