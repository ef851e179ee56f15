// Image entry point of drivesec.efi: records the system table, then runs the
// driver's entry sequence.
#include "firmware/DriverEntry.h"
#include "platform/Firmware.h"

extern "C" EFI_STATUS EFIAPI EfiMain(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  RecordSystemTable(SystemTable);
  return DriverEntry(ImageHandle, SystemTable);
}
