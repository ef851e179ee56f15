// GUIDs of the UEFI protocols and event groups this system uses.
#pragma once

#include "platform/Uefi.h"

extern const EFI_GUID gEfiStorageSecurityCommandProtocolGuid;
extern const EFI_GUID gEfiSmmCommunicationProtocolGuid;
extern const EFI_GUID gEfiPciIoProtocolGuid;
extern const EFI_GUID gEfiDevicePathProtocolGuid;
extern const EFI_GUID gEfiBlockIoProtocolGuid;
extern const EFI_GUID gEfiLoadedImageProtocolGuid;
extern const EFI_GUID gEfiEndOfDxeEventGroupGuid;
extern const EFI_GUID gEfiEventReadyToBootGuid;

BOOLEAN GuidEqual(const EFI_GUID *A, const EFI_GUID *B);
