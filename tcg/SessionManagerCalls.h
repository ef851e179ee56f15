// Session-manager calls: Properties (and other parameterless calls) and
// StartSession.
#pragma once

#include "platform/Uefi.h"
#include "records/SessionRecords.h"
#include "records/Uids.h"

struct DriveContext;

// Leaves the finished message in ComBuffer with its lengths in big-endian order; sending it is up
// to the caller.
[[nodiscard]] EFI_STATUS BuildParameterlessCall(const DriveContext *Context, const SessionState *Session,
                                                UINT8 *ComBuffer, UINT64 BufferSize, TcgUid InvokingUid,
                                                TcgUid MethodUid);
// Session must already hold the invoking and method UIDs, which are taken from it.
[[nodiscard]] EFI_STATUS BuildStartSession(const DriveContext *Context, UINT8 *ComBuffer, UINT64 BufferSize,
                                           const SessionState *Session);
