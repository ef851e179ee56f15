/*
 * Builds one StartSession call by hand in the driver's shared ComBuffer, sends it, and receives
 * the drive's answer into the same buffer. A failed stage skips the stages after it, except the
 * wipe, which runs whether or not building and sending succeeded. The session record and the
 * buffer both belong to gDriver, so a call replaces whatever session was recorded there.
 */
#include "bench/EnterpriseStartSession.h"

#include <cstring>

#include "comm/ResponseDecoding.h"
#include "comm/SessionExchange.h"
#include "comm/Transport.h"
#include "platform/Firmware.h"
#include "records/DriverState.h"
#include "records/SessionRecords.h"
#include "tcg/Framing.h"
#include "tcg/TokenEncoding.h"

namespace perf {

namespace {

// Opens a named parameter and leaves it open: the caller must append the value and then
// kTokenEndName.
void AppendName(MessageWriter *Writer, const char *Name) {
  AppendToken(Writer, kTokenStartName);
  AppendText(Writer, Name, std::strlen(Name));
}

}  // namespace

EFI_STATUS StartEnterpriseSession(DriveContext *Context, TcgUid Sp, TcgUid Authority, const UINT8 *Credential,
                                  UINT64 CredentialLength) {
  SessionState *Session = gDriver.Session;
  ZeroMem(Session, sizeof(*Session));
  Session->InvokingUid = kSmUid;
  Session->MethodUid = kStartSessionUid;
  Session->HostSessionID = 1;
  Session->SPID = Sp;
  Session->Write = 1;
  ZeroMem(gDriver.ComBuffer, gDriver.ComBufferSize);
  MessageWriter Writer = WriterOn(gDriver.ComBuffer, gDriver.ComBufferSize);
  BeginMethodCall(&Writer, Context, Session, Session->InvokingUid, Session->MethodUid);
  // A number from 0 to 63 encodes as a single byte equal to itself, so the session ID 1 can go out
  // as a plain token.
  AppendToken(&Writer, (UINT8)Session->HostSessionID);
  AppendUid(&Writer, Sp);
  AppendToken(&Writer, Session->Write);
  AppendName(&Writer, "HostChallenge");
  AppendReversedBytes(&Writer, Credential, CredentialLength);
  AppendToken(&Writer, kTokenEndName);
  AppendName(&Writer, "HostSigningAuthority");
  AppendUid(&Writer, Authority);
  AppendToken(&Writer, kTokenEndName);
  EFI_STATUS Status = EndMethodCall(&Writer);
  if (!EFI_ERROR(Status)) {
    Status = SendComPacket(Context, kSecurityProtocolTcg, SwapComId(Context->BaseComId), gDriver.ComBuffer,
                           gDriver.ComBufferSize);
  }
  ZeroMem(gDriver.ComBuffer, gDriver.ComBufferSize);  // the call carries the credential
  if (!EFI_ERROR(Status)) {
    Status = ReceiveAnswer(Context);
  }
  return EFI_ERROR(Status) ? Status : ParseSyncSession(gDriver.ComBuffer, gDriver.ComBufferSize, Session);
}

}  // namespace perf
