// ComPacket / Packet / SubPacket framing of every request, and the
// End-of-Session message. Each step writes through the message writer and
// returns its Status.
#pragma once

#include "platform/Uefi.h"
#include "records/SessionRecords.h"
#include "records/Uids.h"
#include "tcg/MessageWriter.h"

struct DriveContext;

EFI_STATUS InitComPacketHeader(MessageWriter *Writer, UINT16 ComId, UINT16 ComIdExtension);
EFI_STATUS InitPacketHeader(MessageWriter *Writer, UINT32 Tsn, UINT32 Hsn);
EFI_STATUS InitSubPacketHeader(MessageWriter *Writer);
// The three initialisers in order, with the drive's ComID and the session's
// numbers; EFI_DEVICE_ERROR without either.
EFI_STATUS InitMethodFrame(MessageWriter *Writer, const DriveContext *Context, const SessionState *Session);
// The frame, then F8, the invoking UID, the method UID and F0 (the parameter
// list opens).
EFI_STATUS BeginMethodCall(MessageWriter *Writer, const DriveContext *Context, const SessionState *Session,
                           const TcgUid &InvokingUid, const TcgUid &MethodUid);
// F1 (the parameter list closes), F9, then CloseSubPacket and FinishComPacket.
EFI_STATUS EndMethodCall(MessageWriter *Writer);
// Appends the status list F0 00 00 00 F1 and the pad bytes. Fails with
// EFI_BUFFER_TOO_SMALL, writing nothing, when they would not fit.
EFI_STATUS CloseSubPacket(MessageWriter *Writer);
// Converts the three running lengths to big-endian: the ComPacket is
// finished. Does nothing to a message whose writing failed.
EFI_STATUS FinishComPacket(MessageWriter *Writer);
// Builds the End-of-Session ComPacket (BuildEndOfSession sends it).
[[nodiscard]] EFI_STATUS FrameEndOfSession(const DriveContext *Context, UINT8 *ComBuffer, UINT64 BufferSize,
                                           const SessionState *Session);
