// Session-manager calls: Properties (and other parameterless calls) and
// StartSession.
#pragma once

#include "comm/SessionRecords.h"
#include "platform/Uefi.h"
#include "tcg/Uids.h"

struct DriveContext;

[[nodiscard]] EFI_STATUS BuildParameterlessCall(const DriveContext *Context, const SessionState *Session,
                                                UINT8 *ComBuffer, UINT64 BufferSize, TcgUid InvokingUid,
                                                TcgUid MethodUid);
[[nodiscard]] EFI_STATUS BuildStartSession(const DriveContext *Context, UINT8 *ComBuffer, UINT64 BufferSize,
                                           const SessionState *Session);
