// One step of a session exchange: open, send one call of each kind, end.
// Send operations do not receive: the caller zeroes the ComBuffer, calls
// ReceiveComPacket and reads the result.
#pragma once

#include "platform/Uefi.h"
#include "records/SessionRecords.h"
#include "records/Uids.h"
#include "tcg/MethodCalls.h"

struct DriveContext;

// Builds the End-of-Session ComPacket and sends it; returns the send's status.
[[nodiscard]] EFI_STATUS BuildEndOfSession(const DriveContext *Context, UINT8 *ComBuffer, UINT64 BufferSize,
                                           const SessionState *Session);
[[nodiscard]] EFI_STATUS OpenSession(DriveContext *Context, SessionState *Session, UINT8 *Buffer, UINT64 Size);
[[nodiscard]] EFI_STATUS EndSession(DriveContext *Context, SessionState *Session, UINT8 *Buffer, UINT64 Size);
[[nodiscard]] EFI_STATUS SendGet(DriveContext *Context, SessionState *Session, UINT8 *Buffer, UINT64 Size,
                                 TcgUid Object, const GetRequest *Request);
[[nodiscard]] EFI_STATUS SendSet(DriveContext *Context, SessionState *Session, TcgUid Object, UINT8 Column,
                                 const CHAR8 *ColumnName, const VOID *Data, UINT64 Length, UINT32 Kind);
[[nodiscard]] EFI_STATUS SendRevertCall(DriveContext *Context, SessionState *Session, TcgUid Object,
                                        TcgUid Method, UINT8 Value);
[[nodiscard]] EFI_STATUS SendAceBooleanExprSet(DriveContext *Context, TcgUid Ace, TcgUid Authority1,
                                               TcgUid Authority2);

// Zeroes the ComBuffer and receives the answer to the call just sent.
[[nodiscard]] EFI_STATUS ReceiveAnswer(DriveContext *Context);
// Gets one column of Object in the open session and receives the answer in
// the ComBuffer, where ExtractGetValue reads it by Request.
[[nodiscard]] EFI_STATUS GetColumn(DriveContext *Context, TcgUid Object, UINT8 Column, GetRequest *Request);
// Fills the StartSession fields of the shared SessionState (clearing the rest
// first) and opens the session. A null Credential opens it without a
// HostChallenge; an all-zero Authority without HostSigningAuthority.
[[nodiscard]] EFI_STATUS StartAuthenticatedSession(DriveContext *Context, TcgUid Sp, TcgUid Authority,
                                                   const UINT8 *Credential, UINT64 CredentialLength);
