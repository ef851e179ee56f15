/*
 * Holds the helpers that turn a made disk into the records the driver is given. The records point
 * into the TestDrive and its SimDisk, so both must stay in place while the driver uses them;
 * RecordOf then picks the record that matches Kind.
 */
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

void CopyText(CHAR8 *Destination, const char *Text) {
  UINTN I = 0;
  // Stops after 32 characters, which puts the NUL at index 32, the last byte of a 33-byte slot.
  for (; Text[I] != 0 && I < 32; I++) Destination[I] = Text[I];
  Destination[I] = 0;
}

void UsePortRecords(TestDrive *D, const PciDevice &Controller, UINT16 Port, UINT16 PortMultiplierPort) {
  D->Pci = Controller;
  D->PortController.ControllerHandle = Controller.Handle;
  D->PortController.PciIo = Controller.PciIo;
  D->Port.DeviceHandle = D->Disk->Handle;
  D->Port.StorageSecurity = &D->Disk->Security.Protocol;
  D->Port.BlockIo = &D->Disk->BlockIo;
  D->Port.Controller = &D->PortController;
  D->Port.Port = Port;
  D->Port.PortMultiplierPort = PortMultiplierPort;
}

BOOLEAN FindDriveProtocols(TestDrive *D) {
  D->Security = nullptr;
  D->Psid = nullptr;
  if (EFI_ERROR(gBS->HandleProtocol(D->Disk->Handle, &kDriveSecurityGuid, (VOID **)&D->Security)) ||
      EFI_ERROR(gBS->HandleProtocol(D->Disk->Handle, &kPsidRevertGuid, (VOID **)&D->Psid))) {
    // A drive with only one protocol counts as having neither, so both pointers are cleared.
    D->Security = nullptr;
    D->Psid = nullptr;
    return FALSE;
  }
  return D->Security != nullptr && D->Psid != nullptr;
}
