// Sessions that authenticate after they are open: StartSession without a
// credential, then Authenticate, whose result (not only its status) says
// whether the credential was taken.
#include "comm/ResponseDecoding.h"
#include "comm/SessionExchange.h"
#include "comm/Transport.h"
#include "platform/Firmware.h"
#include "records/DriveContext.h"

namespace {

// An Authenticate carries at most this many challenge bytes.
constexpr UINT32 kMaxChallengeLength = 0xFF;

}  // namespace

EFI_STATUS SendAuthenticate(DriveContext *Context, TcgUid Authority, const UINT8 *Credential, UINT8 CredentialLength) {
  if (Context == nullptr) {
    return EFI_DEVICE_ERROR;
  }
  TcgUid Method = Context->SscFeatureCode == kFeatureEnterprise ? kEnterpriseAuthenticateUid : kAuthenticateUid;
  ZeroMem(gComBuffer, gComBufferSize);
  EFI_STATUS Status = BuildAuthenticate(Context, gSessionState, gComBuffer, gComBufferSize, Method, Authority,
                                        Credential, CredentialLength);
  if (!EFI_ERROR(Status)) {
    Status = SendComPacket(Context, kSecurityProtocolTcg, SwapComId(Context->BaseComId), gComBuffer, gComBufferSize);
  }
  // The call carries the credential: it does not stay behind.
  ZeroMem(gComBuffer, gComBufferSize);
  return Status;
}

EFI_STATUS ReceiveAuthentication(DriveContext *Context) {
  EFI_STATUS Status = ReceiveAnswer(Context);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  // A conforming drive answers a wrong or disabled credential with SUCCESS
  // and the result FALSE.
  BOOLEAN Granted = FALSE;
  (void)ReadAuthenticateResult(gComBuffer, gComBufferSize, &Granted);  // an unreadable result is no TRUE
  return Granted ? EFI_SUCCESS : EFI_ACCESS_DENIED;
}

EFI_STATUS OpenAuthenticatedSession(DriveContext *Context, TcgUid Sp, TcgUid Authority, const UINT8 *Credential,
                                    UINT32 CredentialLength) {
  if (Context == nullptr) {
    return EFI_DEVICE_ERROR;
  }
  // Sent whole or not at all: a longer credential would be cut short.
  if (Credential != nullptr && CredentialLength > kMaxChallengeLength) {
    return EFI_INVALID_PARAMETER;
  }
  ZeroMem(gComBuffer, gComBufferSize);
  ZeroMem(gSessionState, sizeof(SessionState));
  gSessionState->HostSessionID = 1;
  gSessionState->InvokingUid = kSmUid;
  gSessionState->Write = 1;
  gSessionState->MethodUid = kStartSessionUid;
  gSessionState->SPID = Sp;
  EFI_STATUS Status = OpenSession(Context, gSessionState, gComBuffer, gComBufferSize);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  ZeroMem(gComBuffer, gComBufferSize);
  if (Credential == nullptr) {
    return EFI_SUCCESS;  // open as Anybody
  }
  Status = SendAuthenticate(Context, Authority, Credential, (UINT8)CredentialLength);
  if (!EFI_ERROR(Status)) {
    Status = ReceiveAuthentication(Context);
  }
  if (EFI_ERROR(Status)) {
    (void)EndSession(Context, gSessionState, gComBuffer, gComBufferSize);  // the refusal is what counts
  }
  return Status;
}
