#include "efi/test/TestDrives.h"

#include "efi/test/TestGuids.h"
#include "platform/Firmware.h"

TestBench gBench;

StorageDeviceRecord *RecordOf(TestDrive *D) {
  switch (D->Kind) {
    case kDeviceKindPort:
      return AsStorageRecord(&D->Port);
    case kDeviceKindController:
      return AsStorageRecord(&D->Controller);
    default:
      return AsStorageRecord(&D->Direct);
  }
}

BOOLEAN FindDriveProtocols(TestDrive *D) {
  D->Security = nullptr;
  D->Psid = nullptr;
  if (EFI_ERROR(gBS->HandleProtocol(D->Disk->Handle, &kDriveSecurityGuid, (VOID **)&D->Security)) ||
      EFI_ERROR(gBS->HandleProtocol(D->Disk->Handle, &kPsidRevertGuid, (VOID **)&D->Psid))) {
    D->Security = nullptr;
    D->Psid = nullptr;
    return FALSE;
  }
  return D->Security != nullptr && D->Psid != nullptr;
}
