#include "firmware/SmmHandoff.h"

#include "firmware/Guids.h"
#include "platform/ByteOrder.h"
#include "platform/Firmware.h"
#include "platform/Guids.h"
#include "records/DriverState.h"


const UINT8 kSmmUnregisterCommand[8] = {'S', 'M', 'I', 'U', 'N', 'R', 'E', 'G'};

namespace {

constexpr UINT8 kDriveRecordSignature[4] = {'$', 'O', 'P', 'L'};

// Clears what a drive record left in the buffer: CommSize as the handler left
// it plus a margin, never less than the record itself (a handler that shrinks
// CommSize must not leave a password behind), never past the buffer's end.
void ClearDriveRecord(UINTN CommSize) {
  UINTN Length = kSmmCommBufferSize;
  // Comparing against the size less the margin keeps the sum from overflowing. A CommSize of 240
  // clears 304 bytes, 0 gives 64 and is raised to 240, and 9392 or more clears the whole 9456.
  if (CommSize < kSmmCommBufferSize - kSmmClearMargin) {
    Length = CommSize + kSmmClearMargin;
  }
  if (Length < kSmmDriveRecordCommSize) {
    Length = kSmmDriveRecordCommSize;
  }
  ZeroMem(gDriver.SmmCommBuffer, Length);
}

// The password's bytes, at most one slot; the rest of the slot stays zero.
void CopyCredential(UINT8 *Slot, const Credential &Password) {
  CopyBytes(Slot, Password.Bytes, Password.Length < kSmmPasswordSlotSize ? Password.Length : kSmmPasswordSlotSize);
}

}  // namespace

// CommSize must cover header and body and stay within the buffer; it is not checked here.
void BeginSmmMessage(const EFI_GUID *HeaderGuid, UINT64 MessageLength, UINTN CommSize) {
  ZeroMem(gDriver.SmmCommBuffer, CommSize);
  CopyBytes(gDriver.SmmCommBuffer + offsetof(EFI_SMM_COMMUNICATE_HEADER, HeaderGuid), HeaderGuid, sizeof(EFI_GUID));
  WriteLe64(gDriver.SmmCommBuffer + offsetof(EFI_SMM_COMMUNICATE_HEADER, MessageLength), MessageLength);
}

// Uses the cached pointer without a test, so GetSmmCommunication must have succeeded first.
// CommSize is passed by address and may come back changed.
EFI_STATUS SmmCommunicate(UINTN *CommSize) {
  return gDriver.SmmCommunication->Communicate(gDriver.SmmCommunication, gDriver.SmmCommBuffer, CommSize);
}

EFI_STATUS SendSmmBuffer(UINTN *CommSize) {
  EFI_STATUS Status = GetSmmCommunication(nullptr);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  return SmmCommunicate(CommSize);
}

EFI_STATUS SendSmmMessage(const EFI_GUID *HeaderGuid, const VOID *Body, UINTN BodyLength, UINTN *CommSize) {
  *CommSize = kSmmHeaderSize + BodyLength;
  BeginSmmMessage(HeaderGuid, BodyLength, *CommSize);
  if (Body != nullptr) {
    CopyBytes(gDriver.SmmCommBuffer + kSmmHeaderSize, Body, BodyLength);
  }
  return SendSmmBuffer(CommSize);
}

EFI_STATUS GetSmmCommunication(EFI_SMM_COMMUNICATION_PROTOCOL **Communication) {
  if (gDriver.SmmCommunication == nullptr) {
    VOID *Interface = nullptr;
    EFI_STATUS Status = gBS->LocateProtocol(&gEfiSmmCommunicationProtocolGuid, nullptr, &Interface);
    if (EFI_ERROR(Status)) {
      return Status;
    }
    // A null interface is treated as not found even when the lookup reports success, so the cache
    // never takes it for a located protocol.
    if (Interface == nullptr) {
      return EFI_NOT_FOUND;
    }
    gDriver.SmmCommunication = (EFI_SMM_COMMUNICATION_PROTOCOL *)Interface;
  }
  if (Communication != nullptr) {
    *Communication = gDriver.SmmCommunication;
  }
  return EFI_SUCCESS;
}

EFI_STATUS SendSmmDriveRecord(DriveSecurityProtocol *Instance, UINT16 Flags, const Credential &Password, UINT32 Mode) {
  if (gDriver.SmmCommBuffer == nullptr) {
    return EFI_NOT_READY;
  }
  UINTN CommSize = kSmmDriveRecordCommSize;
  ZeroMem(gDriver.SmmCommBuffer, CommSize);
  if (Mode != kSmmRecordModeCredential && Mode != kSmmRecordModeDescription) {
    return EFI_NOT_FOUND;
  }
  BeginSmmMessage(&gSmmDriveRecordGuid, sizeof(SmmDriveRecord), CommSize);

  // The record is written field by field into the buffer, after its header.
  UINT8 *Body = gDriver.SmmCommBuffer + kSmmHeaderSize;
  StorageDeviceRecord *Record = Instance->Owner;
  UINT32 Kind = Instance->Kind;
  if (!IsValidDeviceKind(Kind)) {
    return EFI_UNSUPPORTED;
  }
  EFI_PCI_IO_PROTOCOL *PciIo = RecordPciIo(Record, Kind);
  if (Kind == kDeviceKindDirect) {
    Body[offsetof(SmmDriveRecord, LongTimeout)] = RecordLongTimeout(Record, Kind);
    const UINT8 *DeviceBlock = RecordDeviceBlock(Record, Kind);
    if (DeviceBlock != nullptr) {
      CopyBytes(Body + offsetof(SmmDriveRecord, DeviceBlock), DeviceBlock, kDeviceBlockSize);
    }
  } else {
    WriteLe64(Body + offsetof(SmmDriveRecord, DeviceHandle), (UINT64)(UINTN)RecordDriveHandle(Record, Kind));
    if (Kind == kDeviceKindPort) {
      WriteLe16(Body + offsetof(SmmDriveRecord, Port), RecordPort(Record, Kind));
      WriteLe16(Body + offsetof(SmmDriveRecord, PortMultiplierPort), RecordPortMultiplierPort(Record, Kind));
    }
  }
  if (PciIo == nullptr) {
    return EFI_NOT_FOUND;
  }

  UINTN Segment = 0, Bus = 0, Device = 0, Function = 0;
  (void)PciIo->GetLocation(PciIo, &Segment, &Bus, &Device, &Function);  // a failure leaves 0, 0, 0
  Body[offsetof(SmmDriveRecord, Bus)] = (UINT8)Bus;
  Body[offsetof(SmmDriveRecord, Device)] = (UINT8)Device;
  Body[offsetof(SmmDriveRecord, Function)] = (UINT8)Function;

  UINT16 RecordFlags = Mode == kSmmRecordModeCredential ? (UINT16)(Flags & kSmmRecordFlagsMask) : 0;
  CopyBytes(Body + offsetof(SmmDriveRecord, Signature), kDriveRecordSignature, sizeof(kDriveRecordSignature));
  WriteLe16(Body + offsetof(SmmDriveRecord, Flags), RecordFlags);
  WriteLe32(Body + offsetof(SmmDriveRecord, Kind), Kind);

  if (Mode == kSmmRecordModeCredential) {
    if (Password.Bytes == nullptr) {
      ZeroMem(gDriver.SmmCommBuffer, CommSize);
      return EFI_INVALID_PARAMETER;
    }
    BOOLEAN Admin = (RecordFlags & DRIVE_PASSWORD_ADMIN) != 0;
    UINTN AddressField = Admin ? offsetof(SmmDriveRecord, AdminPasswordAddress)
                               : offsetof(SmmDriveRecord, UserPasswordAddress);
    UINTN SlotOffset = Admin ? kSmmAdminPasswordSlotOffset : kSmmUserPasswordSlotOffset;
    WriteLe64(Body + AddressField, (UINT64)(UINTN)(gDriver.SmmCommBuffer + SlotOffset));
    CopyCredential(gDriver.SmmCommBuffer + SlotOffset, Password);
  }

  EFI_STATUS Status = SendSmmBuffer(&CommSize);
  ClearDriveRecord(CommSize);
  return Status;
}

VOID EFIAPI EndOfDxeNotify(EFI_EVENT Event, VOID *Context) {
  if (gDriver.SmmCommBuffer == nullptr) {
    return;
  }
  UINT8 Message[sizeof(SmmReservedBufferMessage)];
  WriteLe64(Message + offsetof(SmmReservedBufferMessage, Address), (UINT64)(UINTN)gDriver.SmmReservedBuffer);
  UINTN CommSize = 0;
  if (EFI_ERROR(SendSmmMessage(&gSmmReservedBufferMessageGuid, Message, sizeof(Message), &CommSize))) {
    return;  // the event stays open for the next signal
  }
  (void)gBS->CloseEvent(Event);  // the address has been delivered; nothing depends on the close
}
