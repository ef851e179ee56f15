// The three primitive appends every message builder uses. An open ComPacket
// keeps three running lengths in host order in its header fields (ComPacket
// length at 16, Packet length at 40, SubPacket length at 52); the payload
// starts at byte 56. An append of n bytes happens only when
// 20 + ComPacket length + n <= BufferSize, and then adds n to all three.
#pragma once

#include "platform/ByteOrder.h"
#include "platform/Uefi.h"
#include "records/Uids.h"
#include "tcg/MessageWriter.h"

constexpr UINTN kComPacketHeaderSize = 20;
constexpr UINTN kComPacketLengthOffset = 16;
constexpr UINTN kPacketLengthOffset = 40;
constexpr UINTN kSubPacketLengthOffset = 52;
constexpr UINTN kPayloadOffset = 56;

// Control tokens.
constexpr UINT8 kTokenStartList = 0xF0;
constexpr UINT8 kTokenEndList = 0xF1;
constexpr UINT8 kTokenStartName = 0xF2;
constexpr UINT8 kTokenEndName = 0xF3;
constexpr UINT8 kTokenCall = 0xF8;
constexpr UINT8 kTokenEndOfData = 0xF9;
constexpr UINT8 kTokenEndOfSession = 0xFA;
constexpr UINT8 kTokenEmpty = 0xFF;

// A tiny atom carries six bits of value.
constexpr UINT8 kTinyAtomMask = 0x3F;

// True when N more bytes fit: the whole ComPacket, header included, stays
// inside the buffer, and so does the write position itself (a header with
// inconsistent running lengths must not lead a write astray).
BOOLEAN RoomFor(const UINT8 *ComBuffer, UINT64 BufferSize, UINT64 N);
// Running lengths of an open ComPacket: one load each, inlined.
__attribute__((always_inline)) inline UINT32 RunningComPacketLength(const UINT8 *ComBuffer) {
  return ReadLe32(ComBuffer + kComPacketLengthOffset);
}
__attribute__((always_inline)) inline UINT32 RunningPacketLength(const UINT8 *ComBuffer) {
  return ReadLe32(ComBuffer + kPacketLengthOffset);
}
__attribute__((always_inline)) inline UINT32 RunningSubPacketLength(const UINT8 *ComBuffer) {
  return ReadLe32(ComBuffer + kSubPacketLengthOffset);
}
// Adds N to the three running lengths.
void AddRunningLengths(UINT8 *ComBuffer, UINT32 N);

// How AppendAtom writes its bytes.
enum AtomKind : UINT8 {
  kIntegerAtom = 0,       // unsigned integer, bytes reversed onto the wire
  kByteSequenceAtom = 1,  // bytes in memory order
};

// Every append returns the writer's Status afterwards and does nothing when
// it already holds a failure.

// An integer or byte-sequence atom in the smallest form that fits.
// EFI_INVALID_PARAMETER above 0xFFFFFF bytes, EFI_BUFFER_TOO_SMALL when it
// does not fit; nothing written then.
EFI_STATUS AppendAtom(MessageWriter *Writer, const VOID *Data, UINT64 Length, AtomKind Kind);
// A byte-sequence atom of Data taken last byte first: every credential goes
// out this way. The reversed copy is wiped before it is freed.
EFI_STATUS AppendReversedBytes(MessageWriter *Writer, const VOID *Data, UINT64 Length);
// One byte (a control token or a tiny atom); EFI_BUFFER_TOO_SMALL, nothing
// written, when it does not fit, so a builder never sends a call with a
// token missing.
EFI_STATUS AppendToken(MessageWriter *Writer, UINT8 Byte);
// Count tokens or tiny atoms, one AppendToken each.
EFI_STATUS AppendTokens(MessageWriter *Writer, const UINT8 *Tokens, UINTN Count);
// The first Length characters of Text as a byte-sequence atom: the names an
// Enterprise drive reads.
EFI_STATUS AppendText(MessageWriter *Writer, const CHAR8 *Text, UINTN Length);
// A UID or half-UID as a byte-sequence atom (A8 or A4, then its bytes).
EFI_STATUS AppendUid(MessageWriter *Writer, const TcgUid &Uid);
EFI_STATUS AppendHalfUid(MessageWriter *Writer, const TcgHalfUid &Uid);
