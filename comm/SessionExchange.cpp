#include "comm/SessionExchange.h"

#include "comm/ResponseDecoding.h"
#include "comm/Transport.h"
#include "platform/Firmware.h"
#include "records/DriveContext.h"
#include "records/DriverState.h"
#include "tcg/Framing.h"
#include "tcg/SessionManagerCalls.h"

namespace {

// Every ComPacket goes out whole, on protocol 1 at the drive's own ComID.
// One that was not taken may carry a credential, so it does not stay behind.
EFI_STATUS SendBuffer(DriveContext *Context, UINT8 *Buffer, UINT64 Size) {
  EFI_STATUS Status = SendComPacket(Context, kSecurityProtocolTcg, SwapComId(Context->BaseComId), Buffer, Size);
  if (EFI_ERROR(Status)) {
    ZeroMem(Buffer, Size);
  }
  return Status;
}

// An answer shorter than the buffer leaves zeros behind it, not the call just
// sent, which may carry a credential.
EFI_STATUS ReceiveInto(DriveContext *Context, UINT8 *Buffer, UINT64 Size, SessionState *Session) {
  ZeroMem(Buffer, Size);
  return ReceiveComPacket(Context, Buffer, Size, Session);
}

}  // namespace

EFI_STATUS BuildEndOfSession(const DriveContext *Context, UINT8 *ComBuffer, UINT64 BufferSize,
                             const SessionState *Session) {
  EFI_STATUS Status = FrameEndOfSession(Context, ComBuffer, BufferSize, Session);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  return SendComPacket(Context, kSecurityProtocolTcg, SwapComId(Context->BaseComId), ComBuffer, BufferSize);
}

EFI_STATUS OpenSession(DriveContext *Context, SessionState *Session, UINT8 *Buffer, UINT64 Size) {
  ZeroMem(Buffer, Size);
  EFI_STATUS Status = BuildStartSession(Context, Buffer, Size, Session);
  if (EFI_ERROR(Status)) {
    ZeroMem(Buffer, Size);  // a part-built call may hold the credential
    return Status;
  }
  Status = SendBuffer(Context, Buffer, Size);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  Status = ReceiveInto(Context, Buffer, Size, Session);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  return ParseSyncSession(Buffer, Size, Session);
}

EFI_STATUS EndSession(DriveContext *Context, SessionState *Session, UINT8 *Buffer, UINT64 Size) {
  // A TPer session number of 0: nothing of ours is open on the drive (never
  // opened, or the drive closed it itself).
  if (Session->TperSessionNumber != 0) {
    ZeroMem(Buffer, Size);
    EFI_STATUS Status = BuildEndOfSession(Context, Buffer, Size, Session);
    if (EFI_ERROR(Status)) {
      return Status;
    }
    Status = ReceiveInto(Context, Buffer, Size, Session);
    if (EFI_ERROR(Status)) {
      return Status;
    }
  }
  ZeroMem(Session, sizeof(SessionState));
  return EFI_SUCCESS;
}

EFI_STATUS EndSessionWith(DriveContext *Context, EFI_STATUS Result) {
  (void)EndSession(Context, gDriver.Session, gDriver.ComBuffer, gDriver.ComBufferSize);  // the session's work decides
  return Result;
}

EFI_STATUS SendGet(DriveContext *Context, SessionState *Session, UINT8 *Buffer, UINT64 Size, TcgUid Object,
                   const GetRequest *Request) {
  EFI_STATUS Status = BuildGet(Context, Buffer, Size, Session, Object, Request);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  return SendBuffer(Context, Buffer, Size);
}

EFI_STATUS SendSet(DriveContext *Context, SessionState *Session, TcgUid Object, UINT8 Column,
                   const CHAR8 *ColumnName, const VOID *Data, UINT64 Length, UINT32 Kind) {
  const SetValue Value = {Column, ColumnName, Data, Length, Kind};
  return SendBuiltComPacket(Context,
                            BuildSet(Context, Session, gDriver.ComBuffer, gDriver.ComBufferSize, Object, &Value, 1));
}

EFI_STATUS SendRevertCall(DriveContext *Context, SessionState *Session, TcgUid Object, TcgUid Method,
                          UINT8 Value) {
  return SendBuiltComPacket(Context, BuildRevertCall(Context, Session, gDriver.ComBuffer, gDriver.ComBufferSize,
                                                     Object, Method, Value));
}

EFI_STATUS SendAceBooleanExprSet(DriveContext *Context, TcgUid Ace, TcgUid Authority1, TcgUid Authority2) {
  return SendBuiltComPacket(Context, BuildAceBooleanExprSet(Context, gDriver.Session, gDriver.ComBuffer,
                                                            gDriver.ComBufferSize, Ace, Authority1, Authority2));
}

EFI_STATUS ReceiveAnswer(DriveContext *Context) {
  return ReceiveInto(Context, gDriver.ComBuffer, gDriver.ComBufferSize, gDriver.Session);
}

void ClearComBuffer() { ZeroMem(gDriver.ComBuffer, gDriver.ComBufferSize); }

EFI_STATUS SendBuiltComPacket(DriveContext *Context, EFI_STATUS BuildStatus) {
  if (EFI_ERROR(BuildStatus)) {
    ClearComBuffer();  // a part-built call is not sent
    return BuildStatus;
  }
  return SendBuffer(Context, gDriver.ComBuffer, gDriver.ComBufferSize);
}

EFI_STATUS SendBuiltCall(DriveContext *Context, EFI_STATUS BuildStatus) {
  EFI_STATUS Status = SendBuiltComPacket(Context, BuildStatus);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  return ReceiveAnswer(Context);
}

void PrepareStartSession(TcgUid Sp) {
  ZeroMem(gDriver.Session, sizeof(SessionState));
  gDriver.Session->InvokingUid = kSmUid;
  gDriver.Session->MethodUid = kStartSessionUid;
  gDriver.Session->HostSessionID = 1;
  gDriver.Session->SPID = Sp;
  gDriver.Session->Write = 1;
}

EFI_STATUS GetColumn(DriveContext *Context, TcgUid Object, UINT8 Column, const CHAR8 *ColumnName,
                     GetRequest *Request) {
  ZeroMem(Request, sizeof(GetRequest));
  PrepareColumnGet(Request, Column, Column);
  NameColumns(Request, ColumnName, ColumnName);
  EFI_STATUS Status = SendGet(Context, gDriver.Session, gDriver.ComBuffer, gDriver.ComBufferSize, Object, Request);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  return ReceiveAnswer(Context);
}

EFI_STATUS StartAuthenticatedSession(DriveContext *Context, TcgUid Sp, TcgUid Authority, const UINT8 *Credential,
                                     UINT64 CredentialLength) {
  PrepareStartSession(Sp);
  if (!UidIsZero(Authority)) {
    gDriver.Session->HostSigningAuthority = Authority;
  }
  if (Credential != nullptr) {
    gDriver.Session->HostChallenge = Credential;
    gDriver.Session->HostChallengeLength = CredentialLength;
  }
  return OpenSession(Context, gDriver.Session, gDriver.ComBuffer, gDriver.ComBufferSize);
}
