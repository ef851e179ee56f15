// The GUIDs of drivesec's protocols and SMM messages, typed here from their
// published values rather than taken from the driver, so a wrong GUID in the
// driver cannot pass.
#pragma once

#include "platform/Uefi.h"

extern const EFI_GUID kDriveRegistrationGuid;
extern const EFI_GUID kDriveSecurityGuid;
extern const EFI_GUID kPsidRevertGuid;
extern const EFI_GUID kDriveExclusionGuid;
extern const EFI_GUID kStorageControllerGuid;
extern const EFI_GUID kSmmReservedBufferMessageGuid;
extern const EFI_GUID kSmmDriveRecordGuid;
extern const EFI_GUID kSmmPciRegisterTableGuid;
extern const EFI_GUID kSmmReadyToBootNoticeGuid;
extern const EFI_GUID kSmmUnregisterGuid;
