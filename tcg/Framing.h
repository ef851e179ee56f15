// ComPacket / Packet / SubPacket framing of every request, and the
// End-of-Session message.
#pragma once

#include "platform/Uefi.h"
#include "records/SessionRecords.h"
#include "records/Uids.h"

struct DriveContext;

[[nodiscard]] EFI_STATUS InitComPacketHeader(UINT8 *ComBuffer, UINT64 BufferSize, UINT16 ComId, UINT16 ComIdExtension);
[[nodiscard]] EFI_STATUS InitPacketHeader(UINT8 *ComBuffer, UINT64 BufferSize, UINT32 Tsn, UINT32 Hsn);
[[nodiscard]] EFI_STATUS InitSubPacketHeader(UINT8 *ComBuffer, UINT64 BufferSize);
// The three initialisers in order, with the drive's ComID and the session's
// numbers.
[[nodiscard]] EFI_STATUS InitMethodFrame(const DriveContext *Context, const SessionState *Session, UINT8 *ComBuffer,
                                         UINT64 BufferSize);
// The frame, then F8, the invoking UID, the method UID and F0 (the parameter
// list opens).
[[nodiscard]] EFI_STATUS BeginMethodCall(const DriveContext *Context, const SessionState *Session, UINT8 *ComBuffer,
                                         UINT64 BufferSize, const TcgUid &InvokingUid, const TcgUid &MethodUid);
// F1 (the parameter list closes), F9, then CloseSubPacket and FinishComPacket.
[[nodiscard]] EFI_STATUS EndMethodCall(UINT8 *ComBuffer, UINT64 BufferSize);
// Appends the status list F0 00 00 00 F1 and the pad bytes. Fails with
// EFI_BUFFER_TOO_SMALL, writing nothing, when they would not fit inside
// BufferSize.
[[nodiscard]] EFI_STATUS CloseSubPacket(UINT8 *ComBuffer, UINT64 BufferSize);
// Converts the three running lengths to big-endian: the ComPacket is finished.
void FinishComPacket(UINT8 *ComBuffer);
// Builds the End-of-Session ComPacket (BuildEndOfSession sends it).
[[nodiscard]] EFI_STATUS FrameEndOfSession(const DriveContext *Context, UINT8 *ComBuffer, UINT64 BufferSize,
                                           const SessionState *Session);
