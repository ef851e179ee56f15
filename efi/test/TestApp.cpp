// The in-firmware test: a UEFI application that plays the platform's storage
// driver, loads drivesec.efi next to itself and drives it through the
// protocols it installs. One line per check, a summary, then power-off.
#include "efi/test/AcpiPmTimer.h"
#include "efi/test/Checks.h"
#include "efi/test/Console.h"
#include "efi/test/DriverLoader.h"
#include "firmware/DriveSecurityProtocol.h"
#include "firmware/Guids.h"
#include "platform/Firmware.h"
#include "platform/PmTimer.h"
#include "platform/RuntimeServices.h"

extern "C" EFI_STATUS EFIAPI EfiMain(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  RecordSystemTable(SystemTable);
  ConsoleInit(SystemTable);
  (void)gBS->SetWatchdogTimer(0, 0, 0, nullptr);  // the run may outlast the default five minutes
  PrintLine("drivesec-firmware-test: start");

  UINT32 Port = FindPmTimerPort(SystemTable);
  Print("ACPI FADT PM timer port ");
  PrintHex(Port);
  Print("\n");
  Check(Port == kPmTimerPort, "PM timer port of the build matches the FADT");

  EFI_HANDLE Driver = nullptr;
  EFI_STATUS Status = LoadDriverFromOwnDevice(ImageHandle, u"\\EFI\\drivesec\\drivesec.efi", &Driver);
  CheckStatus(Status, EFI_SUCCESS, "drivesec.efi loads and starts");

  DriveRegistrationProtocol *Registration = nullptr;
  Status = gBS->LocateProtocol(&gDriveRegistrationProtocolGuid, nullptr, (VOID **)&Registration);
  CheckStatus(Status, EFI_SUCCESS, "DriveRegistrationProtocol is installed");

  PrintSummary();
  EFI_RUNTIME_SERVICES *Runtime = (EFI_RUNTIME_SERVICES *)SystemTable->RuntimeServices;
  Runtime->ResetSystem(EfiResetShutdown, EFI_SUCCESS, 0, nullptr);
  return EFI_SUCCESS;
}
