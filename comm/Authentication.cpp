// Sessions that authenticate after they are open: StartSession without a
// credential, then Authenticate, whose result (not only its status) says
// whether the credential was taken.
#include "comm/ResponseDecoding.h"
#include "comm/SessionExchange.h"
#include "comm/Transport.h"
#include "platform/Firmware.h"
#include "records/DriverState.h"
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
  ClearComBuffer();
  EFI_STATUS Status = SendBuiltComPacket(Context, BuildAuthenticate(Context, gDriver.Session, gDriver.ComBuffer,
                                                                    gDriver.ComBufferSize, Method, Authority,
                                                                    Credential, CredentialLength));
  // The call carries the credential: it does not stay behind.
  ClearComBuffer();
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
  (void)ReadAuthenticateResult(gDriver.ComBuffer, gDriver.ComBufferSize, &Granted);  // an unreadable result is no TRUE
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
  PrepareStartSession(Sp);  // OpenSession clears the ComBuffer before it builds
  EFI_STATUS Status = OpenSession(Context, gDriver.Session, gDriver.ComBuffer, gDriver.ComBufferSize);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  ClearComBuffer();
  if (Credential == nullptr) {
    return EFI_SUCCESS;  // open as Anybody
  }
  Status = SendAuthenticate(Context, Authority, Credential, (UINT8)CredentialLength);
  if (!EFI_ERROR(Status)) {
    Status = ReceiveAuthentication(Context);
  }
  return EFI_ERROR(Status) ? EndSessionWith(Context, Status) : Status;  // the refusal is what counts
}
