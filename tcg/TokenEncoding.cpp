#include "tcg/TokenEncoding.h"

#include "platform/ByteOrder.h"
#include "platform/Firmware.h"

namespace {

// The limits follow from the length bits in each header: 4 in a short atom, 11 in a medium one and
// 24 in a long one.
constexpr UINT64 kMaxShortAtomLength = 15;
constexpr UINT64 kMaxMediumAtomLength = 0x7FF;
constexpr UINT64 kMaxLongAtomLength = 0xFFFFFF;
constexpr UINT8 kTinyAtomLimit = 0x40;

// Valid only after RoomFor has agreed, and only while the lengths are little-endian.
UINT8 *PayloadEnd(UINT8 *ComBuffer) { return ComBuffer + kPayloadOffset + RunningSubPacketLength(ComBuffer); }

// The place for N more bytes at the end of the payload, counted in the
// three running lengths; null, the writer failed, when they do not fit (or
// it failed before). The caller writes all N bytes.
UINT8 *Reserve(MessageWriter *Writer, UINT64 N) {
  if (EFI_ERROR(Writer->Status)) {
    return nullptr;
  }
  if (!RoomFor(Writer->Buffer, Writer->Size, N)) {
    WriterFail(Writer, EFI_BUFFER_TOO_SMALL);
    return nullptr;
  }
  UINT8 *Out = PayloadEnd(Writer->Buffer);
  AddRunningLengths(Writer->Buffer, (UINT32)N);
  return Out;
}

}  // namespace

// True when N more bytes fit: the whole ComPacket, header included, stays
// inside the buffer, and so does the write position itself (a header with
// inconsistent running lengths must not lead a write astray).
BOOLEAN RoomFor(const UINT8 *ComBuffer, UINT64 BufferSize, UINT64 N) {
  // The length fields lie inside the first 56 bytes, so a smaller buffer must be refused before
  // they are read.
  if (BufferSize < kPayloadOffset) {
    return FALSE;
  }
  UINT64 Used = (UINT64)kComPacketHeaderSize + RunningComPacketLength(ComBuffer);
  // A message of 20 + 76 = 96 bytes in a 97-byte buffer still takes one byte, since 96 <= 97 - 1,
  // but not two.
  if (N > BufferSize || Used > BufferSize - N) {
    return FALSE;
  }
  UINT64 End = (UINT64)kPayloadOffset + RunningSubPacketLength(ComBuffer);
  return N <= BufferSize - kPayloadOffset && End <= BufferSize - N;
}

// Checks nothing itself; the room must have been checked for N beforehand.
void AddRunningLengths(UINT8 *ComBuffer, UINT32 N) {
  WriteLe32(ComBuffer + kComPacketLengthOffset, RunningComPacketLength(ComBuffer) + N);
  WriteLe32(ComBuffer + kPacketLengthOffset, RunningPacketLength(ComBuffer) + N);
  WriteLe32(ComBuffer + kSubPacketLengthOffset, RunningSubPacketLength(ComBuffer) + N);
}

EFI_STATUS AppendAtom(MessageWriter *Writer, const VOID *Data, UINT64 Length, AtomKind Kind) {
  if (EFI_ERROR(Writer->Status)) {
    return Writer->Status;
  }
  const UINT8 *Bytes = (const UINT8 *)Data;
  const BOOLEAN IsByteSequence = Kind == kByteSequenceAtom ? TRUE : FALSE;
  UINT8 Header[4];
  UINT64 HeaderSize;
  if (Length == 1 && !IsByteSequence && Bytes[0] < kTinyAtomLimit) {
    HeaderSize = 0;
  } else if (Length <= kMaxShortAtomLength) {
    Header[0] = (UINT8)(0x80 | (IsByteSequence ? 0x20 : 0) | Length);
    HeaderSize = 1;
  } else if (Length <= kMaxMediumAtomLength) {
    Header[0] = (UINT8)(0xC0 | (IsByteSequence ? 0x10 : 0) | (Length >> 8));
    Header[1] = (UINT8)Length;
    HeaderSize = 2;
  } else if (Length <= kMaxLongAtomLength) {
    Header[0] = (UINT8)(0xE0 | (IsByteSequence ? 0x02 : 0));
    Header[1] = (UINT8)(Length >> 16);
    Header[2] = (UINT8)(Length >> 8);
    Header[3] = (UINT8)Length;
    HeaderSize = 4;
  } else {
    return WriterFail(Writer, EFI_INVALID_PARAMETER);
  }

  UINT8 *Out = Reserve(Writer, HeaderSize + Length);
  if (Out == nullptr) {
    return Writer->Status;
  }
  for (UINT64 I = 0; I < HeaderSize; I++) {
    *Out++ = Header[I];
  }
  if (IsByteSequence) {
    CopyBytes(Out, Bytes, (UINTN)Length);
  } else {
    // Integers are held least significant byte first; the wire wants the
    // most significant first.
    for (UINT64 I = 0; I < Length; I++) {
      Out[I] = Bytes[Length - 1 - I];
    }
  }
  return EFI_SUCCESS;
}

EFI_STATUS AppendReversedBytes(MessageWriter *Writer, const VOID *Data, UINT64 Length) {
  if (EFI_ERROR(Writer->Status)) {
    return Writer->Status;
  }
  const UINT8 *Bytes = (const UINT8 *)Data;
  VOID *Copy;
  EFI_STATUS Status = AllocateBootPool((UINTN)Length, &Copy);
  if (EFI_ERROR(Status)) {
    return WriterFail(Writer, Status);
  }
  UINT8 *Reversed = (UINT8 *)Copy;
  for (UINT64 I = 0; I < Length; I++) {
    Reversed[I] = Bytes[Length - 1 - I];
  }
  // The result is not tested here, so that the copy is wiped after a failed append too; the return
  // below reads it from the writer.
  AppendAtom(Writer, Reversed, Length, kByteSequenceAtom);
  // The copy is a credential.
  WipeAndFreePool(Copy, (UINTN)Length);
  return Writer->Status;
}

EFI_STATUS AppendToken(MessageWriter *Writer, UINT8 Byte) {
  UINT8 *Out = Reserve(Writer, 1);
  if (Out != nullptr) {
    *Out = Byte;
  }
  return Writer->Status;
}

EFI_STATUS AppendTokens(MessageWriter *Writer, const UINT8 *Tokens, UINTN Count) {
  // If a token fails, those before it stay in the buffer and the rest are skipped through Status.
  for (UINTN I = 0; I < Count; I++) {
    AppendToken(Writer, Tokens[I]);
  }
  return Writer->Status;
}

EFI_STATUS AppendUid(MessageWriter *Writer, const TcgUid &Uid) {
  return AppendAtom(Writer, Uid.Bytes, sizeof(Uid.Bytes), kByteSequenceAtom);
}

EFI_STATUS AppendHalfUid(MessageWriter *Writer, const TcgHalfUid &Uid) {
  return AppendAtom(Writer, Uid.Bytes, sizeof(Uid.Bytes), kByteSequenceAtom);
}

EFI_STATUS AppendText(MessageWriter *Writer, const CHAR8 *Text, UINTN Length) {
  return AppendAtom(Writer, Text, Length, kByteSequenceAtom);
}
