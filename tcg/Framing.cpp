#include "tcg/Framing.h"

#include "platform/ByteOrder.h"
#include "platform/Firmware.h"
#include "records/DriveContext.h"
#include "tcg/TokenEncoding.h"

namespace {

// Each limit is one byte more than the headers so far, 20 + 1, 44 + 1 and 56 + 1, because the
// initialisers also clear the byte that follows.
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
EFI_STATUS AppendTrailer(MessageWriter *Writer, const UINT8 *Tail, UINT32 TailSize) {
  if (EFI_ERROR(Writer->Status)) {
    return Writer->Status;
  }
  UINT8 *ComBuffer = Writer->Buffer;
  if (Writer->Size < kPayloadOffset) {
    return WriterFail(Writer, EFI_BUFFER_TOO_SMALL);  // no header to read the lengths from
  }
  UINT32 Payload = RunningSubPacketLength(ComBuffer) + TailSize;
  UINT32 Pad = (4 - (Payload % 4)) % 4;
  if (!RoomFor(ComBuffer, Writer->Size, (UINT64)TailSize + Pad)) {
    return WriterFail(Writer, EFI_BUFFER_TOO_SMALL);
  }
  UINT8 *Out = ComBuffer + kPayloadOffset + RunningSubPacketLength(ComBuffer);
  CopyBytes(Out, Tail, TailSize);
  ZeroMem(Out + TailSize, Pad);
  AddRunningLengths(ComBuffer, TailSize);
  WriteLe32(ComBuffer + kPacketLengthOffset, RunningPacketLength(ComBuffer) + Pad);
  WriteLe32(ComBuffer + kComPacketLengthOffset, RunningComPacketLength(ComBuffer) + Pad);
  return EFI_SUCCESS;
}

// This is a plain byte swap, so a second run on the same field would undo the first.
void ToBigEndian(UINT8 *Field) { WriteBe32(Field, ReadLe32(Field)); }

// Room for a header up to and including the first byte after it; no header
// is written part way.
BOOLEAN HeaderFits(MessageWriter *Writer, UINT64 InitSize) {
  if (EFI_ERROR(Writer->Status)) {
    return FALSE;
  }
  if (Writer->Size < InitSize) {
    WriterFail(Writer, EFI_BUFFER_TOO_SMALL);
    return FALSE;
  }
  return TRUE;
}

}  // namespace

EFI_STATUS InitComPacketHeader(MessageWriter *Writer, UINT16 ComId, UINT16 ComIdExtension) {
  if (HeaderFits(Writer, kComPacketInitSize)) {
    ZeroMem(Writer->Buffer, kComPacketInitSize);
    WriteBe16(Writer->Buffer + kComIdOffset, ComId);
    WriteBe16(Writer->Buffer + kComIdExtensionOffset, ComIdExtension);
  }
  return Writer->Status;
}

EFI_STATUS InitPacketHeader(MessageWriter *Writer, UINT32 Tsn, UINT32 Hsn) {
  if (HeaderFits(Writer, kPacketInitSize)) {
    UINT8 *ComBuffer = Writer->Buffer;
    ZeroMem(ComBuffer + kPacketHeaderOffset, kPacketHeaderSize + 1);
    WriteBe32(ComBuffer + kTsnOffset, Tsn);
    WriteBe32(ComBuffer + kHsnOffset, Hsn);
    // Sets the length outright, so this step must come after InitComPacketHeader, which clears the
    // field, and before InitSubPacketHeader, which adds to it.
    WriteLe32(ComBuffer + kComPacketLengthOffset, kPacketHeaderSize);
  }
  return Writer->Status;
}

EFI_STATUS InitSubPacketHeader(MessageWriter *Writer) {
  if (HeaderFits(Writer, kSubPacketInitSize)) {
    UINT8 *ComBuffer = Writer->Buffer;
    ZeroMem(ComBuffer + kSubPacketHeaderOffset, kSubPacketHeaderSize + 1);
    // With the payload still empty, the Packet length becomes 12 and the ComPacket length 24 + 12
    // = 36. Then 20 + 36 = 56, which is where the payload starts.
    WriteLe32(ComBuffer + kPacketLengthOffset, RunningPacketLength(ComBuffer) + kSubPacketHeaderSize);
    WriteLe32(ComBuffer + kComPacketLengthOffset, RunningComPacketLength(ComBuffer) + kSubPacketHeaderSize);
  }
  return Writer->Status;
}

EFI_STATUS InitMethodFrame(MessageWriter *Writer, const DriveContext *Context, const SessionState *Session) {
  // Both pointers are read just below, so they are tested before any header is written.
  if (Context == nullptr || Session == nullptr) {
    return WriterFail(Writer, EFI_DEVICE_ERROR);
  }
  InitComPacketHeader(Writer, Context->BaseComId, Context->ComIdExtension);
  InitPacketHeader(Writer, Session->TperSessionNumber, Session->HostSessionNumber);
  return InitSubPacketHeader(Writer);
}

EFI_STATUS CloseSubPacket(MessageWriter *Writer) { return AppendTrailer(Writer, kStatusList, sizeof(kStatusList)); }

EFI_STATUS FinishComPacket(MessageWriter *Writer) {
  if (!EFI_ERROR(Writer->Status)) {
    ToBigEndian(Writer->Buffer + kSubPacketLengthOffset);
    ToBigEndian(Writer->Buffer + kPacketLengthOffset);
    ToBigEndian(Writer->Buffer + kComPacketLengthOffset);
  }
  return Writer->Status;
}

EFI_STATUS FrameEndOfSession(const DriveContext *Context, UINT8 *ComBuffer, UINT64 BufferSize,
                             const SessionState *Session) {
  MessageWriter Writer = WriterOn(ComBuffer, BufferSize);
  InitMethodFrame(&Writer, Context, Session);
  AppendToken(&Writer, kTokenEndOfSession);
  // End of Session carries no status list, only the pad bytes.
  AppendTrailer(&Writer, nullptr, 0);
  // One token and three pad bytes give SubPacket length 1, Packet length 16 and ComPacket length
  // 40, so the message takes 60 bytes.
  return FinishComPacket(&Writer);
}

EFI_STATUS BeginMethodCall(MessageWriter *Writer, const DriveContext *Context, const SessionState *Session,
                           const TcgUid &InvokingUid, const TcgUid &MethodUid) {
  InitMethodFrame(Writer, Context, Session);
  AppendToken(Writer, kTokenCall);
  AppendUid(Writer, InvokingUid);
  AppendUid(Writer, MethodUid);
  return AppendToken(Writer, kTokenStartList);
}

EFI_STATUS EndMethodCall(MessageWriter *Writer) {
  AppendToken(Writer, kTokenEndList);
  AppendToken(Writer, kTokenEndOfData);
  CloseSubPacket(Writer);
  return FinishComPacket(Writer);
}
