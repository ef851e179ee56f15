/*
 * Carries ComPackets to and from a drive through the storage security command protocol and turns
 * each answer into an EFI_STATUS. A send is one SendData call; a receive repeats until the drive
 * reports a complete answer or the poll budget ends. LocatePayload bounds the payload for both the
 * close-session check and the status check. Of the session record only TperSessionNumber is
 * changed, when the drive closes the session. The protocol list query stands apart and takes a
 * device record in place of a DriveContext.
 */
#include "comm/Transport.h"

#include "platform/ByteOrder.h"
#include "platform/Firmware.h"
#include "platform/PmTimer.h"
#include "records/DriveContext.h"
#include "tcg/TokenEncoding.h"

namespace {

// Offsets into a received ComPacket.
constexpr UINTN kOutstandingDataOffset = 8;

// The invoking and method UID atoms of a call: F8, A8 uid, A8 method.
constexpr UINTN kInvokingUidPayloadOffset = 2;
// The invoking UID fills bytes 2 to 9 and the second A8 stands at 10, so a call header is 11 + 8 =
// 19 bytes long.
constexpr UINTN kMethodUidPayloadOffset = 11;
constexpr UINTN kCallHeaderLength = kMethodUidPayloadOffset + sizeof(TcgUid);

constexpr UINTN kProtocolListHeaderSize = 8;
constexpr UINTN kProtocolListLengthOffset = 6;
constexpr UINTN kProtocolListBufferSize = 512;

BOOLEAN UidAt(const UINT8 *Bytes, const TcgUid &Uid) {
  for (UINTN I = 0; I < sizeof(Uid.Bytes); I++) {
    if (Bytes[I] != Uid.Bytes[I]) {
      return FALSE;
    }
  }
  return TRUE;
}

// Refused authorization and lock-out get codes of their own so that callers can tell them from
// other failures. The 0xFF that ReceiveComPacket starts with, left in place when no status list is
// found, takes the default branch.
[[nodiscard]] EFI_STATUS MapMethodStatus(UINT8 TcgStatus) {
  switch (TcgStatus) {
    case kTcgStatusNotAuthorized:
      return EFI_ACCESS_DENIED;
    case kTcgStatusAuthorityLockedOut:
      return EFI_ABORTED;
    default:
      return EFI_DEVICE_ERROR;
  }
}

}  // namespace

BOOLEAN LocatePayload(const UINT8 *Buffer, UINTN BufferSize, const UINT8 **Payload, UINT32 *Length) {
  if (Buffer == nullptr || BufferSize < kPayloadOffset) {
    return FALSE;
  }
  UINT32 SubPacketLength = ReadBe32(Buffer + kSubPacketLengthOffset);
  // Compared by subtraction because adding the drive's 32-bit length to the offset could wrap
  // where UINTN has 32 bits. A length of 0 passes, so callers must handle an empty payload.
  if (SubPacketLength > BufferSize - kPayloadOffset) {
    return FALSE;
  }
  *Payload = Buffer + kPayloadOffset;
  *Length = SubPacketLength;
  return TRUE;
}

BOOLEAN PayloadIsCall(const UINT8 *Payload, UINT32 Length, const TcgUid &Invoker, const TcgUid &Method) {
  // The length test has to come first, since UidAt has no bound of its own.
  return Length >= kCallHeaderLength && UidAt(Payload + kInvokingUidPayloadOffset, Invoker) &&
         UidAt(Payload + kMethodUidPayloadOffset, Method);
}

UINT32 StatusListEnd(const UINT8 *Payload, UINT32 Length) {
  // Drives may pad the SubPacket with Empty tokens after the status list.
  UINT32 Skip = 1;
  // With Length 10 and Empty tokens at 8 and 9, Skip stops at 3 and the result is 7. A payload of
  // Empty tokens alone gives 0, which CheckMethodStatus rejects.
  while (Skip < Length && Payload[Length - Skip] == kTokenEmpty) {
    Skip++;
  }
  return Length - Skip;
}

EFI_STATUS SendComPacket(const DriveContext *Context, UINT8 ProtocolId, UINT16 ComIdValue, VOID *Buffer, UINT64 Size) {
  if (Context == nullptr || Context->Interface == nullptr || Buffer == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  EFI_STORAGE_SECURITY_COMMAND_PROTOCOL *Interface = Context->Interface;
  // All Size bytes go out, not just the framed ones, so whatever lies behind the packet in Buffer
  // is sent too.
  return Interface->SendData(Interface, Context->MediaId, kDriveTimeout, ProtocolId, ComIdValue, (UINTN)Size, Buffer);
}

EFI_STATUS ReceiveComPacket(const DriveContext *Context, UINT8 *ComBuffer, UINT64 BufferSize, SessionState *Session) {
  // Each receive asks for kComBufferSize bytes whatever BufferSize says, hence the lower bound on
  // it.
  if (Context == nullptr || Context->Interface == nullptr || ComBuffer == nullptr || Session == nullptr ||
      BufferSize < kComBufferSize) {
    return EFI_INVALID_PARAMETER;
  }
  EFI_STORAGE_SECURITY_COMMAND_PROTOCOL *Interface = Context->Interface;
  UINT8 TcgStatus = 0xFF;
  UINT32 PollBudget = kDefaultPollBudget;
  if (Session->TransTimeout != nullptr) {
    PollBudget = kDefaultPollBudget * *Session->TransTimeout;
  }

  // At the default budget of 10, a drive that is never ready gets ten receives, each followed by a
  // 100 ms stall. The last answer then goes to the status check even if incomplete.
  for (;;) {
    UINTN Transferred = 0;
    EFI_STATUS Status = Interface->ReceiveData(Interface, Context->MediaId, kDriveTimeout, kSecurityProtocolTcg,
                                               SwapComId(Context->BaseComId), kComBufferSize, ComBuffer, &Transferred);
    if (EFI_ERROR(Status)) {
      return Status;
    }
    // Checked on every answer: the drive may close the session while we wait.
    if (IsTperCloseSession(ComBuffer, kComBufferSize) == EFI_SUCCESS) {
      // EndSession reads 0 as nothing left to close and sends no End of Session.
      Session->TperSessionNumber = 0;
      return EFI_DEVICE_ERROR;
    }
    // An answer is complete only when no data is outstanding and the ComPacket is not empty; a
    // length of 0 means polling again.
    if (ReadBe32(ComBuffer + kOutstandingDataOffset) == 0 && ReadBe32(ComBuffer + kComPacketLengthOffset) != 0) {
      break;
    }
    PmTimerStall(kPollIntervalTicks);
    // A budget of 0 (a scale that wrapped to 0) still gets its one receive.
    if (PollBudget <= 1) {
      break;
    }
    PollBudget--;
  }

  if (CheckMethodStatus(ComBuffer, kComBufferSize, &TcgStatus) == EFI_SUCCESS) {
    return EFI_SUCCESS;
  }
  return MapMethodStatus(TcgStatus);
}

EFI_STATUS IsTperCloseSession(const UINT8 *Buffer, UINTN BufferSize) {
  const UINT8 *Payload;
  UINT32 Length;
  if (!LocatePayload(Buffer, BufferSize, &Payload, &Length)) {
    return EFI_DEVICE_ERROR;
  }
  return PayloadIsCall(Payload, Length, kSmUid, kCloseSessionUid) ? EFI_SUCCESS : EFI_NOT_FOUND;
}

EFI_STATUS CheckMethodStatus(const UINT8 *Buffer, UINTN BufferSize, UINT8 *Status) {
  // A buffer of exactly kPayloadOffset bytes is refused too, because the first payload byte is
  // read before LocatePayload runs.
  if (Buffer == nullptr || Status == nullptr || BufferSize <= kPayloadOffset) {
    return EFI_DEVICE_ERROR;
  }
  // The answer to End of Session carries no status list, whatever its length.
  if (Buffer[kPayloadOffset] == kTokenEndOfSession) {
    return EFI_SUCCESS;
  }
  const UINT8 *Payload;
  UINT32 Length;
  if (!LocatePayload(Buffer, BufferSize, &Payload, &Length) || Length == 0) {
    return EFI_DEVICE_ERROR;
  }
  UINT32 End = StatusListEnd(Payload, Length);
  // The list is five bytes long: with End at 7, the start token is at 3 and the status at 4. The
  // two bytes after the status are not compared.
  if (End < 4 || Payload[End - 4] != kTokenStartList || Payload[End] != kTokenEndList) {
    return EFI_DEVICE_ERROR;
  }
  *Status = Payload[End - 3];
  return *Status == kTcgStatusSuccess ? EFI_SUCCESS : EFI_DEVICE_ERROR;
}

EFI_STATUS CheckProtocolList(const UINT8 *List, UINTN ListSize) {
  if (List == nullptr || ListSize < kProtocolListHeaderSize) {
    return EFI_UNSUPPORTED;
  }
  UINTN Count = ReadBe16(List + kProtocolListLengthOffset);
  // The count comes from the drive, so it is cut to what the buffer holds: 600 claimed in a
  // 512-byte list becomes 504.
  if (Count > ListSize - kProtocolListHeaderSize) {
    Count = ListSize - kProtocolListHeaderSize;
  }
  for (UINTN I = 0; I < Count; I++) {
    if (List[kProtocolListHeaderSize + I] == kSecurityProtocolTcg) {
      return EFI_SUCCESS;
    }
  }
  return EFI_UNSUPPORTED;
}

EFI_STATUS CheckTcgProtocolSupport(StorageDeviceRecord *Record, UINT32 Kind) {
  UINT64 Timeout;
  switch (Kind) {
    case kDeviceKindPort:
      Timeout = kDriveTimeout;
      break;
    case kDeviceKindController:
      Timeout = kShortTimeout;
      break;
    case kDeviceKindDirect:
      Timeout = RecordLongTimeout(Record, Kind) != 0 ? kDriveTimeout : kShortTimeout;
      break;
    default:
      return EFI_UNSUPPORTED;
  }
  EFI_STORAGE_SECURITY_COMMAND_PROTOCOL *Interface = RecordSecurityInterface(Record, Kind);
  if (Interface == nullptr) {
    return EFI_NOT_FOUND;
  }
  UINT8 List[kProtocolListBufferSize];
  // If the drive writes nothing, the zeros read as a count of 0 and the result is EFI_UNSUPPORTED.
  ZeroMem(List, sizeof(List));
  UINTN Transferred = 0;
  EFI_STATUS Status = Interface->ReceiveData(Interface, RecordMediaId(Record, Kind), Timeout, kSecurityProtocolInfo, 0,
                                             sizeof(List), List, &Transferred);
  if (EFI_ERROR(Status)) {
    return EFI_UNSUPPORTED;
  }
  return CheckProtocolList(List, sizeof(List));
}
