// smmlog.efi, a boot-service driver of the stock-firmware test: it writes a
// line to QEMU's debug console (port 0x402) for every message drivesec hands
// the SMM handler, so the test can see what reached SMM. On firmware with
// SMM it sits in front of the firmware's own EFI_SMM_COMMUNICATION_PROTOCOL
// and passes every call on; without SMM it stands in for the protocol and
// answers EFI_SUCCESS. A drive record's credential is never written: only
// its kind, flags and PCI location.
#include "efi/test/Console.h"
#include "firmware/Guids.h"
#include "firmware/SmmHandoff.h"
#include "platform/Firmware.h"
#include "platform/Guids.h"

namespace {

constexpr UINT16 kDebugPort = 0x402;

EFI_SMM_COMMUNICATION_PROTOCOL gStandIn;
EFI_SMM_COMMUNICATE2 gFirmwareCommunicate;  // null without SMM

void Describe(const UINT8 *Buffer, UINTN CommSize) {
  if (Buffer == nullptr || CommSize < kSmmHeaderSize) {
    PrintLine("smm: message too short to read");
    return;
  }
  const EFI_SMM_COMMUNICATE_HEADER *Header = (const EFI_SMM_COMMUNICATE_HEADER *)Buffer;
  const UINT8 *Body = Buffer + kSmmHeaderSize;
  UINTN BodySize = CommSize - kSmmHeaderSize;
  if (GuidEqual(&Header->HeaderGuid, &gSmmDriveRecordGuid) && BodySize >= sizeof(SmmDriveRecord) &&
      Body[0] == '$' && Body[1] == 'O' && Body[2] == 'P' && Body[3] == 'L') {
    const SmmDriveRecord *Record = (const SmmDriveRecord *)Body;
    Print("smm: drive record kind ");
    PrintDec(Record->Kind);
    Print(" flags ");
    PrintHex(Record->Flags);
    Print(" pci ");
    PrintDec(Record->Bus);
    Print(":");
    PrintDec(Record->Device);
    Print(".");
    PrintDec(Record->Function);
    Print(Record->AdminPassword[0] != 0 || Record->UserPassword[0] != 0 ? " with a credential\n" : "\n");
  } else if (GuidEqual(&Header->HeaderGuid, &gSmmDriveRecordGuid)) {
    PrintLine("smm: unregister");
  } else if (GuidEqual(&Header->HeaderGuid, &gSmmReadyToBootNoticeGuid)) {
    PrintLine("smm: ReadyToBoot notice");
  } else if (GuidEqual(&Header->HeaderGuid, &gSmmPciRegisterTableGuid)) {
    PrintLine("smm: PCI register table");
  } else if (GuidEqual(&Header->HeaderGuid, &gSmmReservedBufferMessageGuid)) {
    PrintLine("smm: reserved buffer");
  } else if (GuidEqual(&Header->HeaderGuid, &gSmmUnregisterGuid)) {
    PrintLine("smm: unregister follow-up");
  } else {
    PrintLine("smm: unknown message");
  }
}

EFI_STATUS EFIAPI Communicate(const EFI_SMM_COMMUNICATION_PROTOCOL *This, VOID *CommBuffer, UINTN *CommSize) {
  Describe((const UINT8 *)CommBuffer, CommSize != nullptr ? *CommSize : 0);
  if (gFirmwareCommunicate == nullptr) {
    return EFI_SUCCESS;
  }
  EFI_STATUS Status = gFirmwareCommunicate(This, CommBuffer, CommSize);
  Print("smm: firmware answered ");
  PrintHex(Status);
  Print("\n");
  return Status;
}

}  // namespace

extern "C" EFI_STATUS EFIAPI EfiMain(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  RecordSystemTable(SystemTable);
  ConsoleToPort(kDebugPort);
  EFI_SMM_COMMUNICATION_PROTOCOL *Firmware = nullptr;
  if (!EFI_ERROR(gBS->LocateProtocol(&gEfiSmmCommunicationProtocolGuid, nullptr, (VOID **)&Firmware)) &&
      Firmware != nullptr) {
    gFirmwareCommunicate = Firmware->Communicate;
    Firmware->Communicate = Communicate;
    PrintLine("smm: log in front of the firmware's protocol");
    return EFI_SUCCESS;
  }
  gStandIn.Communicate = Communicate;
  EFI_HANDLE Handle = nullptr;
  PrintLine("smm: log standing in for the protocol");
  return gBS->InstallProtocolInterface(&Handle, &gEfiSmmCommunicationProtocolGuid, EFI_NATIVE_INTERFACE, &gStandIn);
}
