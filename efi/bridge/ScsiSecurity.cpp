#include "efi/bridge/ScsiSecurity.h"

#include "platform/Firmware.h"

namespace {

// Room for fixed-format sense data with its additional bytes; only the
// first 14 bytes are read.
constexpr UINT8 kSenseBufferSize = 64;

UINT8 *AlignUp(UINT8 *P, UINTN Align) { return (UINT8 *)(((UINTN)P + Align - 1) / Align * Align); }

struct SenseCode {
  UINT8 Key;
  UINT8 Asc;
};

// Fixed (0x70, 0x71) and descriptor (0x72, 0x73) formats; FALSE for anything else.
BOOLEAN ReadSense(const UINT8 *Sense, UINT8 Length, SenseCode *Code) {
  if (Sense == nullptr || Length < 3) {
    return FALSE;
  }
  UINT8 Response = Sense[0] & 0x7F;
  if (Response == 0x70 || Response == 0x71) {
    Code->Key = Sense[2] & 0x0F;
    Code->Asc = Length > 12 ? Sense[12] : 0;
    return TRUE;
  }
  if (Response == 0x72 || Response == 0x73) {
    Code->Key = Sense[1] & 0x0F;
    Code->Asc = Sense[2];
    return TRUE;
  }
  return FALSE;
}

EFI_STATUS SenseStatus(const SenseCode &Code, BOOLEAN *Retry) {
  switch (Code.Key) {
    case kSenseNoSense:
    case kSenseRecoveredError:
      return EFI_SUCCESS;
    case kSenseNotReady:
      return Code.Asc == kAscMediumNotPresent ? EFI_NO_MEDIA : EFI_NOT_READY;
    case kSenseIllegalRequest:
      // The device does not take this command or protocol.
      return EFI_UNSUPPORTED;
    case kSenseUnitAttention:
      // Reports a reset or a media change; the command was not run.
      *Retry = TRUE;
      return Code.Asc == kAscMediumMayHaveChanged ? EFI_MEDIA_CHANGED : EFI_DEVICE_ERROR;
    default:
      // DATA PROTECT, MEDIUM and HARDWARE ERROR, ABORTED COMMAND, ...: the
      // command failed; no status here may read as a refused credential.
      return EFI_DEVICE_ERROR;
  }
}

EFI_STATUS MediaCheck(const ScsiSecurityInstance *Instance, UINT32 MediaId) {
  const EFI_BLOCK_IO_PROTOCOL *BlockIo = Instance->BlockIo;
  if (BlockIo == nullptr || BlockIo->Media == nullptr) {
    return EFI_SUCCESS;
  }
  if (!BlockIo->Media->MediaPresent) {
    return EFI_NO_MEDIA;
  }
  UINT32 Current = BlockIo->Media->MediaId;
  BOOLEAN Same = MediaId == Current || (MediaId == 0 && Current == Instance->InitialMediaId);
  return Same ? EFI_SUCCESS : EFI_MEDIA_CHANGED;
}

// One security protocol command, retried once after a UNIT ATTENTION. Data
// that does not meet the device's alignment goes through a bounce buffer,
// which is wiped before it is freed: a payload may carry a credential.
EFI_STATUS RunSecurityCommand(ScsiSecurityInstance *Instance, UINT8 OperationCode, UINT32 MediaId, UINT64 Timeout,
                              UINT8 ProtocolId, UINT16 SpecificData, UINTN Size, VOID *Buffer,
                              UINTN *TransferSize) {
  if (Instance == nullptr || Instance->ScsiIo == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  if (Size != 0 && Buffer == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  if (Size > 0xFFFFFFFFu) {
    return EFI_BAD_BUFFER_SIZE;
  }
  EFI_STATUS Status = MediaCheck(Instance, MediaId);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  EFI_SCSI_IO_PROTOCOL *ScsiIo = Instance->ScsiIo;
  UINTN Align = ScsiIo->IoAlign > 1 ? ScsiIo->IoAlign : 1;
  BOOLEAN Bounce = Size != 0 && (UINTN)Buffer % Align != 0;
  UINTN WorkSize = (Align - 1) + kSenseBufferSize + (Bounce ? (Align - 1) + Size : 0);
  UINT8 *Work = nullptr;
  Status = AllocateBootPool(WorkSize, (VOID **)&Work);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  UINT8 *Sense = AlignUp(Work, Align);
  UINT8 *Data = Bounce ? AlignUp(Sense + kSenseBufferSize, Align) : (UINT8 *)Buffer;
  BOOLEAN In = OperationCode == kScsiOpSecurityProtocolIn;
  if (Bounce && !In) {
    CopyBytes(Data, Buffer, Size);
  }
  UINT8 Cdb[kScsiSecurityCdbLength];
  BuildSecurityProtocolCdb(Cdb, OperationCode, ProtocolId, SpecificData, (UINT32)Size);

  EFI_SCSI_IO_SCSI_REQUEST_PACKET Packet;
  for (int Attempt = 0; Attempt < 2; Attempt++) {
    ZeroMem(&Packet, sizeof(Packet));
    ZeroMem(Sense, kSenseBufferSize);
    Packet.Timeout = Timeout;
    Packet.Cdb = Cdb;
    Packet.CdbLength = kScsiSecurityCdbLength;
    Packet.SenseData = Sense;
    Packet.SenseDataLength = kSenseBufferSize;
    if (In) {
      Packet.InDataBuffer = Size != 0 ? Data : nullptr;
      Packet.InTransferLength = (UINT32)Size;
      Packet.DataDirection = EFI_SCSI_IO_DATA_DIRECTION_READ;
    } else {
      Packet.OutDataBuffer = Size != 0 ? Data : nullptr;
      Packet.OutTransferLength = (UINT32)Size;
      Packet.DataDirection = EFI_SCSI_IO_DATA_DIRECTION_WRITE;
    }
    BOOLEAN Retry = FALSE;
    EFI_STATUS Exec = ScsiIo->ExecuteScsiCommand(ScsiIo, &Packet, nullptr);
    Status = ScsiCompletionStatus(Exec, &Packet, Sense, &Retry);
    if (!Retry) {
      break;
    }
  }
  if (!EFI_ERROR(Status)) {
    if (In) {
      // The count the transport reports; the payload carries its own
      // lengths, and some transports report the whole allocation length.
      UINTN Transferred = Packet.InTransferLength < Size ? Packet.InTransferLength : Size;
      if (Bounce) {
        CopyBytes(Buffer, Data, Transferred);
      }
      *TransferSize = Transferred;
    } else if (Packet.OutTransferLength < Size) {
      Status = EFI_DEVICE_ERROR;  // the device took part of the payload only
    }
  }
  WipeAndFreePool(Work, WorkSize);
  return Status;
}

}  // namespace

void InitScsiSecurity(ScsiSecurityInstance *Instance, EFI_SCSI_IO_PROTOCOL *ScsiIo, EFI_BLOCK_IO_PROTOCOL *BlockIo) {
  Instance->Protocol.ReceiveData = ScsiSecurityReceive;
  Instance->Protocol.SendData = ScsiSecuritySend;
  Instance->ScsiIo = ScsiIo;
  Instance->BlockIo = BlockIo;
  Instance->InitialMediaId = BlockIo != nullptr && BlockIo->Media != nullptr ? BlockIo->Media->MediaId : 0;
}

void BuildSecurityProtocolCdb(UINT8 Cdb[kScsiSecurityCdbLength], UINT8 OperationCode, UINT8 ProtocolId,
                              UINT16 SpecificData, UINT32 Length) {
  ZeroMem(Cdb, kScsiSecurityCdbLength);
  Cdb[0] = OperationCode;
  Cdb[1] = ProtocolId;
  Cdb[2] = (UINT8)SpecificData;  // the value's first byte in memory
  Cdb[3] = (UINT8)(SpecificData >> 8);
  // Cdb[4] bit 7 (INC_512) stays clear: the length counts bytes.
  Cdb[6] = (UINT8)(Length >> 24);
  Cdb[7] = (UINT8)(Length >> 16);
  Cdb[8] = (UINT8)(Length >> 8);
  Cdb[9] = (UINT8)Length;
}

EFI_STATUS ScsiCompletionStatus(EFI_STATUS ExecStatus, const EFI_SCSI_IO_SCSI_REQUEST_PACKET *Packet,
                                const UINT8 *Sense, BOOLEAN *Retry) {
  *Retry = FALSE;
  UINT8 Adapter = Packet->HostAdapterStatus;
  if (ExecStatus == EFI_TIMEOUT || Adapter == kScsiHostAdapterTimeoutCommand || Adapter == kScsiHostAdapterTimeout ||
      Adapter == kScsiHostAdapterSelectionTimeout) {
    return EFI_TIMEOUT;
  }
  if (ExecStatus == EFI_NOT_READY) {
    return EFI_NOT_READY;  // the adapter's queue is full
  }
  if (EFI_ERROR(ExecStatus) && ExecStatus != EFI_DEVICE_ERROR && ExecStatus != EFI_BAD_BUFFER_SIZE) {
    return ExecStatus == EFI_UNSUPPORTED ? EFI_UNSUPPORTED : EFI_DEVICE_ERROR;
  }
  if (Adapter != kScsiHostAdapterOk && Adapter != kScsiHostAdapterDataOverrunUnderrun) {
    return EFI_DEVICE_ERROR;
  }
  switch (Packet->TargetStatus) {
    case kScsiTargetGood:
    case kScsiTargetConditionMet:
      break;
    case kScsiTargetCheckCondition: {
      SenseCode Code;
      UINT8 Length = Packet->SenseDataLength < kSenseBufferSize ? Packet->SenseDataLength : kSenseBufferSize;
      if (!ReadSense(Sense, Length, &Code)) {
        return EFI_DEVICE_ERROR;
      }
      return SenseStatus(Code, Retry);
    }
    case kScsiTargetBusy:
      return EFI_NOT_READY;
    default:
      return EFI_DEVICE_ERROR;
  }
  // A device error with a good target status and no sense says nothing more.
  return ExecStatus == EFI_DEVICE_ERROR ? EFI_DEVICE_ERROR : EFI_SUCCESS;
}

EFI_STATUS EFIAPI ScsiSecurityReceive(EFI_STORAGE_SECURITY_COMMAND_PROTOCOL *This, UINT32 MediaId, UINT64 Timeout,
                                      UINT8 SecurityProtocolId, UINT16 SecurityProtocolSpecificData,
                                      UINTN PayloadBufferSize, VOID *PayloadBuffer, UINTN *PayloadTransferSize) {
  if (PayloadTransferSize == nullptr && PayloadBufferSize != 0) {
    return EFI_INVALID_PARAMETER;
  }
  UINTN Ignored = 0;
  UINTN *Transferred = PayloadTransferSize != nullptr ? PayloadTransferSize : &Ignored;
  *Transferred = 0;
  return RunSecurityCommand((ScsiSecurityInstance *)This, kScsiOpSecurityProtocolIn, MediaId, Timeout,
                            SecurityProtocolId, SecurityProtocolSpecificData, PayloadBufferSize, PayloadBuffer,
                            Transferred);
}

EFI_STATUS EFIAPI ScsiSecuritySend(EFI_STORAGE_SECURITY_COMMAND_PROTOCOL *This, UINT32 MediaId, UINT64 Timeout,
                                   UINT8 SecurityProtocolId, UINT16 SecurityProtocolSpecificData,
                                   UINTN PayloadBufferSize, VOID *PayloadBuffer) {
  UINTN Ignored = 0;
  return RunSecurityCommand((ScsiSecurityInstance *)This, kScsiOpSecurityProtocolOut, MediaId, Timeout,
                            SecurityProtocolId, SecurityProtocolSpecificData, PayloadBufferSize, PayloadBuffer,
                            &Ignored);
}
