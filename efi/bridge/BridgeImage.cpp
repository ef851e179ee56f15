// storagebridge.efi's entry point.
#include "efi/bridge/StorageBridge.h"
#include "platform/Firmware.h"

extern "C" EFI_STATUS EFIAPI EfiMain(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  RecordSystemTable(SystemTable);
  return BridgeEntry(ImageHandle);
}
