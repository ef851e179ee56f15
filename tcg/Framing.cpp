#include "tcg/Framing.h"

#include "platform/ByteOrder.h"
#include "platform/Firmware.h"
#include "records/DriveContext.h"
#include "tcg/TokenEncoding.h"

namespace {

constexpr UINT64 kComPacketInitSize = 21;  // header and the first Packet byte
constexpr UINT64 kPacketInitSize = 45;     // through the first SubPacket byte
constexpr UINT64 kSubPacketInitSize = 57;  // through the first payload byte
constexpr UINTN kPacketHeaderOffset = 20;
constexpr UINTN kPacketHeaderSize = 24;
constexpr UINTN kSubPacketHeaderOffset = 44;
constexpr UINTN kSubPacketHeaderSize = 12;
constexpr UINTN kComIdOffset = 4;
constexpr UINTN kComIdExtensionOffset = 6;
constexpr UINTN kTsnOffset = 20;
constexpr UINTN kHsnOffset = 24;

constexpr UINT8 kStatusList[] = {kTokenStartList, 0x00, 0x00, 0x00, kTokenEndList};

// Zero bytes up to the next multiple of 4 of the payload, counted in the
// Packet and ComPacket lengths only. Tail bytes must be written right after
// the payload first; the whole lot must fit or nothing is written.
[[nodiscard]] EFI_STATUS AppendTrailer(UINT8 *ComBuffer, UINT64 BufferSize, const UINT8 *Tail, UINT32 TailSize) {
  if (BufferSize < kPayloadOffset) {
    return EFI_BUFFER_TOO_SMALL;
  }
  UINT32 Payload = RunningSubPacketLength(ComBuffer) + TailSize;
  UINT32 Pad = (4 - (Payload % 4)) % 4;
  UINT64 N = (UINT64)TailSize + Pad;
  UINT64 Used = (UINT64)kComPacketHeaderSize + RunningComPacketLength(ComBuffer);
  UINT64 End = (UINT64)kPayloadOffset + RunningSubPacketLength(ComBuffer);
  if (N > BufferSize || Used > BufferSize - N || End > BufferSize - N) {
    return EFI_BUFFER_TOO_SMALL;
  }
  UINT8 *Out = ComBuffer + End;
  CopyBytes(Out, Tail, TailSize);
  ZeroMem(Out + TailSize, Pad);
  AddRunningLengths(ComBuffer, TailSize);
  WriteLe32(ComBuffer + kPacketLengthOffset, RunningPacketLength(ComBuffer) + Pad);
  WriteLe32(ComBuffer + kComPacketLengthOffset, RunningComPacketLength(ComBuffer) + Pad);
  return EFI_SUCCESS;
}

void ToBigEndian(UINT8 *Field) { WriteBe32(Field, ReadLe32(Field)); }

}  // namespace

EFI_STATUS InitComPacketHeader(UINT8 *ComBuffer, UINT64 BufferSize, UINT16 ComId, UINT16 ComIdExtension) {
  if (BufferSize < kComPacketInitSize) {
    return EFI_BUFFER_TOO_SMALL;
  }
  ZeroMem(ComBuffer, kComPacketInitSize);
  WriteBe16(ComBuffer + kComIdOffset, ComId);
  WriteBe16(ComBuffer + kComIdExtensionOffset, ComIdExtension);
  return EFI_SUCCESS;
}

EFI_STATUS InitPacketHeader(UINT8 *ComBuffer, UINT64 BufferSize, UINT32 Tsn, UINT32 Hsn) {
  if (BufferSize < kPacketInitSize) {
    return EFI_BUFFER_TOO_SMALL;
  }
  ZeroMem(ComBuffer + kPacketHeaderOffset, kPacketHeaderSize + 1);
  WriteBe32(ComBuffer + kTsnOffset, Tsn);
  WriteBe32(ComBuffer + kHsnOffset, Hsn);
  WriteLe32(ComBuffer + kComPacketLengthOffset, kPacketHeaderSize);
  return EFI_SUCCESS;
}

EFI_STATUS InitSubPacketHeader(UINT8 *ComBuffer, UINT64 BufferSize) {
  if (BufferSize < kSubPacketInitSize) {
    return EFI_BUFFER_TOO_SMALL;
  }
  ZeroMem(ComBuffer + kSubPacketHeaderOffset, kSubPacketHeaderSize + 1);
  WriteLe32(ComBuffer + kPacketLengthOffset, RunningPacketLength(ComBuffer) + kSubPacketHeaderSize);
  WriteLe32(ComBuffer + kComPacketLengthOffset, RunningComPacketLength(ComBuffer) + kSubPacketHeaderSize);
  return EFI_SUCCESS;
}

EFI_STATUS InitMethodFrame(const DriveContext *Context, const SessionState *Session, UINT8 *ComBuffer,
                           UINT64 BufferSize) {
  if (Context == nullptr || Session == nullptr) {
    return EFI_DEVICE_ERROR;
  }
  EFI_STATUS Status = InitComPacketHeader(ComBuffer, BufferSize, Context->BaseComId, Context->ComIdExtension);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  Status = InitPacketHeader(ComBuffer, BufferSize, Session->TperSessionNumber, Session->HostSessionNumber);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  return InitSubPacketHeader(ComBuffer, BufferSize);
}

EFI_STATUS CloseSubPacket(UINT8 *ComBuffer, UINT64 BufferSize) {
  return AppendTrailer(ComBuffer, BufferSize, kStatusList, sizeof(kStatusList));
}

void FinishComPacket(UINT8 *ComBuffer) {
  ToBigEndian(ComBuffer + kSubPacketLengthOffset);
  ToBigEndian(ComBuffer + kPacketLengthOffset);
  ToBigEndian(ComBuffer + kComPacketLengthOffset);
}

EFI_STATUS FrameEndOfSession(const DriveContext *Context, UINT8 *ComBuffer, UINT64 BufferSize,
                             const SessionState *Session) {
  EFI_STATUS Status = InitMethodFrame(Context, Session, ComBuffer, BufferSize);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  Status = AppendToken(ComBuffer, BufferSize, kTokenEndOfSession);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  // End of Session carries no status list, only the pad bytes.
  Status = AppendTrailer(ComBuffer, BufferSize, nullptr, 0);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  FinishComPacket(ComBuffer);
  return EFI_SUCCESS;
}

EFI_STATUS BeginMethodCall(const DriveContext *Context, const SessionState *Session, UINT8 *ComBuffer,
                           UINT64 BufferSize, const TcgUid &InvokingUid, const TcgUid &MethodUid) {
  EFI_STATUS Status = InitMethodFrame(Context, Session, ComBuffer, BufferSize);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  Status = AppendToken(ComBuffer, BufferSize, kTokenCall);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  Status = AppendUid(ComBuffer, BufferSize, InvokingUid);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  Status = AppendUid(ComBuffer, BufferSize, MethodUid);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  return AppendToken(ComBuffer, BufferSize, kTokenStartList);
}

EFI_STATUS EndMethodCall(UINT8 *ComBuffer, UINT64 BufferSize) {
  const UINT8 Tokens[] = {kTokenEndList, kTokenEndOfData};
  EFI_STATUS Status = AppendTokens(ComBuffer, BufferSize, Tokens, sizeof(Tokens));
  if (EFI_ERROR(Status)) {
    return Status;
  }
  Status = CloseSubPacket(ComBuffer, BufferSize);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  FinishComPacket(ComBuffer);
  return EFI_SUCCESS;
}
