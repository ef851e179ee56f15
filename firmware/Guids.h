// GUIDs of the protocols this system produces or looks for, and of its SMM
// messages.
#pragma once

#include "platform/Uefi.h"

extern const EFI_GUID gDriveRegistrationProtocolGuid;
extern const EFI_GUID gDriveSecurityProtocolGuid;
extern const EFI_GUID gPsidRevertProtocolGuid;
extern const EFI_GUID gDriveExclusionProtocolGuid;
extern const EFI_GUID gStorageControllerProtocolGuid;

extern const EFI_GUID gSmmReservedBufferMessageGuid;
extern const EFI_GUID gSmmDriveRecordGuid;
extern const EFI_GUID gSmmPciRegisterTableGuid;
extern const EFI_GUID gSmmReadyToBootNoticeGuid;
extern const EFI_GUID gSmmUnregisterGuid;
