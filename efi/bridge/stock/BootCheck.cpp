// The \EFI\BOOT\BOOTX64.EFI of the stock-firmware test's self-encrypting
// disk: started by the boot manager from the unlocked disk, it prints one
// line and powers the machine off.
#include "efi/test/Console.h"
#include "platform/Firmware.h"
#include "platform/RuntimeServices.h"

extern "C" EFI_STATUS EFIAPI EfiMain(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  RecordSystemTable(SystemTable);
  ConsoleInit(SystemTable);
  PrintLine("drivesec stock boot: started from the unlocked self-encrypting disk");
  ((EFI_RUNTIME_SERVICES *)SystemTable->RuntimeServices)->ResetSystem(EfiResetShutdown, EFI_SUCCESS, 0, nullptr);
  return EFI_SUCCESS;
}
