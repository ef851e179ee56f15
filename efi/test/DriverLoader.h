// Loads and starts drivesec.efi from the device this application came from.
#pragma once

#include "platform/SystemTable.h"

EFI_STATUS LoadDriverFromOwnDevice(EFI_HANDLE ImageHandle, const CHAR16 *FilePath, EFI_HANDLE *DriverImage);
