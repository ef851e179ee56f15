#include "efi/test/SmmStandIn.h"

#include "platform/ByteOrder.h"
#include "platform/Firmware.h"
#include "platform/Guids.h"

namespace {

constexpr UINTN kHeaderSize = 24;

EFI_STATUS EFIAPI Communicate(const EFI_SMM_COMMUNICATION_PROTOCOL *This, VOID *CommBuffer, UINTN *CommSize) {
  SmmStandIn *StandIn = (SmmStandIn *)This;
  if (CommBuffer == nullptr || CommSize == nullptr || *CommSize < kHeaderSize) {
    StandIn->Dropped++;
    return EFI_INVALID_PARAMETER;
  }
  if (StandIn->Count >= kSmmStandInCapacity) {
    StandIn->Dropped++;
    return EFI_OUT_OF_RESOURCES;
  }
  const UINT8 *Bytes = (const UINT8 *)CommBuffer;
  SmmSeenMessage *Seen = &StandIn->Messages[StandIn->Count];
  Seen->Buffer = CommBuffer;
  Seen->CommSize = *CommSize;
  CopyBytes(&Seen->Guid, Bytes, sizeof(EFI_GUID));
  Seen->MessageLength = ReadLe64(Bytes + 16);
  UINTN Available = *CommSize - kHeaderSize;
  Seen->BodySize = Seen->MessageLength < Available ? (UINTN)Seen->MessageLength : Available;
  Seen->Body = nullptr;
  if (Seen->BodySize != 0) {
    EFI_STATUS Status = AllocateBootPool(Seen->BodySize, (VOID **)&Seen->Body);
    if (EFI_ERROR(Status)) {
      StandIn->Dropped++;
      return Status;
    }
    CopyBytes(Seen->Body, Bytes + kHeaderSize, Seen->BodySize);
  }
  StandIn->Count++;
  return EFI_SUCCESS;
}

}  // namespace

EFI_STATUS InstallSmmStandIn(SmmStandIn **StandIn) {
  *StandIn = nullptr;
  SmmStandIn *S = nullptr;
  EFI_STATUS Status = AllocateBootPool(sizeof(SmmStandIn), (VOID **)&S);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  ZeroMem(S, sizeof(SmmStandIn));
  S->Protocol.Communicate = Communicate;
  Status = gBS->InstallProtocolInterface(&S->Handle, &gEfiSmmCommunicationProtocolGuid, EFI_NATIVE_INTERFACE,
                                         &S->Protocol);
  if (EFI_ERROR(Status)) {
    (void)gBS->FreePool(S);  // the test reports the status
    return Status;
  }
  *StandIn = S;
  return EFI_SUCCESS;
}

const SmmSeenMessage *SmmMessageAt(const SmmStandIn *StandIn, UINTN Index) {
  return Index < StandIn->Count ? &StandIn->Messages[Index] : nullptr;
}
