#include "efi/test/SmmTap.h"

#include "platform/Firmware.h"
#include "platform/Guids.h"

namespace {

SmmStandIn *gLog;
EFI_SMM_COMMUNICATE2 gFirmwareCommunicate;

EFI_STATUS EFIAPI TapCommunicate(const EFI_SMM_COMMUNICATION_PROTOCOL *This, VOID *CommBuffer, UINTN *CommSize) {
  SmmSeenMessage *Seen = LogSmmMessage(gLog, CommBuffer, CommSize);
  EFI_STATUS Status = gFirmwareCommunicate(This, CommBuffer, CommSize);
  if (Seen != nullptr) {
    RecordSmmAnswer(Seen, Status, *CommSize);  // logged, so CommSize is there
  }
  return Status;
}

}  // namespace

EFI_STATUS InstallSmmTap(SmmStandIn **Log) {
  *Log = nullptr;
  EFI_SMM_COMMUNICATION_PROTOCOL *Firmware = nullptr;
  EFI_STATUS Status = gBS->LocateProtocol(&gEfiSmmCommunicationProtocolGuid, nullptr, (VOID **)&Firmware);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  if (Firmware == nullptr || Firmware->Communicate == nullptr) {
    return EFI_NOT_FOUND;
  }
  SmmStandIn *L = nullptr;
  Status = AllocateBootPool(sizeof(SmmStandIn), (VOID **)&L);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  ZeroMem(L, sizeof(SmmStandIn));
  gLog = L;
  // The driver calls through the interface LocateProtocol gives it, this
  // same one: the entry is replaced in place.
  gFirmwareCommunicate = Firmware->Communicate;
  Firmware->Communicate = TapCommunicate;
  *Log = L;
  return EFI_SUCCESS;
}
