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
// Ends the open session and hands back Result, the status of the work the
// session served; the end's own result does not change it.
[[nodiscard]] EFI_STATUS EndSessionWith(DriveContext *Context, EFI_STATUS Result);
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
// Wipes the whole ComBuffer: before a call is built in it, and after one
// that carried a credential.
void ClearComBuffer();
// Sends the call just built in the ComBuffer, BuildStatus being its
// builder's result: a failed build is wiped and not sent, and a ComPacket
// the drive did not take is wiped too (either may hold a credential).
[[nodiscard]] EFI_STATUS SendBuiltComPacket(DriveContext *Context, EFI_STATUS BuildStatus);
// The same, then the answer received into the ComBuffer.
[[nodiscard]] EFI_STATUS SendBuiltCall(DriveContext *Context, EFI_STATUS BuildStatus);
// The shared SessionState as a StartSession on Sp leaves it before any
// credential: cleared first (the call goes out with session numbers 0,
// whatever an earlier failed End of Session left behind), then host session
// 1, read-write, invoked on the Session Manager.
void PrepareStartSession(TcgUid Sp);
// Gets one column of Object in the open session (named ColumnName on an
// Enterprise drive) and receives the answer in the ComBuffer, where
// ExtractGetValue reads it by Request.
[[nodiscard]] EFI_STATUS GetColumn(DriveContext *Context, TcgUid Object, UINT8 Column, const CHAR8 *ColumnName,
                                   GetRequest *Request);
// Fills the StartSession fields of the shared SessionState (clearing the rest
// first) and opens the session. A null Credential opens it without a
// HostChallenge; an all-zero Authority without HostSigningAuthority.
[[nodiscard]] EFI_STATUS StartAuthenticatedSession(DriveContext *Context, TcgUid Sp, TcgUid Authority,
                                                   const UINT8 *Credential, UINT64 CredentialLength);

// Opens a session on Sp without a credential and, given one, authenticates
// Authority with it: EFI_ACCESS_DENIED, the session ended, when the drive
// does not take it (a NOT_AUTHORIZED status or a FALSE result). Credentials
// longer than 255 bytes are refused with EFI_INVALID_PARAMETER unsent.
[[nodiscard]] EFI_STATUS OpenAuthenticatedSession(DriveContext *Context, TcgUid Sp, TcgUid Authority,
                                                  const UINT8 *Credential, UINT32 CredentialLength);
// Authenticate inside the open session, sent; the ComBuffer is wiped after.
[[nodiscard]] EFI_STATUS SendAuthenticate(DriveContext *Context, TcgUid Authority, const UINT8 *Credential,
                                          UINT8 CredentialLength);
// Receives the Authenticate answer: EFI_SUCCESS only for the result TRUE,
// EFI_ACCESS_DENIED for any other result, the receive's failure otherwise.
[[nodiscard]] EFI_STATUS ReceiveAuthentication(DriveContext *Context);
