#include "ops/Revert.h"

#include "comm/SessionExchange.h"
#include "comm/Transport.h"
#include "drive/StateQueries.h"
#include "ops/SessionSteps.h"
#include "platform/Firmware.h"
#include "records/DriverState.h"
#include "records/SessionRecords.h"

namespace {

constexpr INT32 kNoEraseEstimate = -1;
// RevertSP keeps the global range's media key (written only where the SSC has the parameter).
constexpr UINT8 kKeepGlobalRangeKey = 1;
constexpr UINT8 kNoRevertParameter = 0;

// After a successful revert the TPer has ended the session itself.
void ForgetSession() { ZeroMem(gDriver.Session, sizeof(SessionState)); }

// RevertSP on ThisSP in the open session, answered; the session ends with
// a failure, and the TPer has ended it after a success.
EFI_STATUS RevertThisSp(DriveContext *Context, UINT8 KeepGlobalRangeKey) {
  EFI_STATUS Status = SendRevertCall(Context, gDriver.Session, kThisSpUid, kRevertSpUid, KeepGlobalRangeKey);
  if (EFI_ERROR(Status)) {
    return EndSessionWith(Context, Status);
  }
  Status = ReceiveAnswer(Context);
  if (EFI_ERROR(Status)) {
    return EndSessionWith(Context, Status);
  }
  ForgetSession();
  return EFI_SUCCESS;
}

}  // namespace

EFI_STATUS RevertLockingSp(DriveContext *Context, const Credential &Password) {
  EFI_STATUS Status = OpenPasswordSession(Context, kLockingSpUid, kAdmin1Uid, Password);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  return RevertThisSp(Context, kKeepGlobalRangeKey);
}

EFI_STATUS RevertAdminSp(DriveContext *Context, const Credential &Password) {
  EFI_STATUS Status = OpenPasswordSession(Context, kAdminSpUid, kSidUid, Password);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  Status = SendRevertCall(Context, gDriver.Session, kAdminSpUid, kRevertUid, kNoRevertParameter);
  if (EFI_ERROR(Status)) {
    // Never reached the drive: nothing was reverted.
    return EndSessionWith(Context, Status);
  }
  Status = ReceiveAnswer(Context);
  if (!EFI_ERROR(Status) || IsTperCloseSession(gDriver.ComBuffer, gDriver.ComBufferSize) == EFI_SUCCESS) {
    // A CloseSession answer: the TPer reverted and ended the session.
    ForgetSession();
    return EFI_SUCCESS;
  }
  return EndSessionWith(Context, Status);
}

EFI_STATUS PsidRevertAdminSp(DriveContext *Context, const Credential &ReversedPsid) {
  if (Context == nullptr) {
    return EFI_DEVICE_ERROR;
  }
  INT32 EraseWaitSeconds = kNoEraseEstimate;
  if (Context->DataRemovalFeatureCode == kFeatureDataRemoval) {
    EraseWaitSeconds = EstimateEraseSeconds(Context);
  }
  if (ReversedPsid.Length == 0) {
    return EFI_INVALID_PARAMETER;
  }
  EFI_STATUS Status = OpenPasswordSession(Context, kAdminSpUid, kPsidUid, ReversedPsid);
  if (EFI_ERROR(Status)) {
    return EFI_INVALID_PARAMETER;
  }
  ClearComBuffer();
  Status = SendRevertCall(Context, gDriver.Session, kAdminSpUid, kRevertUid, kNoRevertParameter);
  if (EFI_ERROR(Status)) {
    // Never reached the drive: no erase to wait for.
    return EndSessionWith(Context, Status);
  }
  // The Revert may erase the medium before it answers: wait by the drive's estimate.
  UINT32 PollScale = EraseWaitSeconds != kNoEraseEstimate ? (UINT32)EraseWaitSeconds : 0;
  if (EraseWaitSeconds != kNoEraseEstimate) {
    gDriver.Session->TransTimeout = &PollScale;
  }
  Status = ReceiveAnswer(Context);
  gDriver.Session->TransTimeout = nullptr;
  if (EFI_ERROR(Status)) {
    return EndSessionWith(Context, Status);
  }
  ForgetSession();
  return EFI_SUCCESS;
}

EFI_STATUS PsidRevertEnterprise(DriveContext *Context, const Credential &ReversedPsid) {
  if (Context == nullptr) {
    return EFI_DEVICE_ERROR;
  }
  EFI_STATUS Status = OpenAuthenticatedPasswordSession(Context, kAdminSpUid, kPsidUid, ReversedPsid);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  ClearComBuffer();
  Status = RevertThisSp(Context, kNoRevertParameter);
  if (!EFI_ERROR(Status)) {
    // The drive is back at manufacture: the next status asks it afresh.
    Context->GlobalRangeState = kGlobalRangeNotQueried;
    Context->MsidRetired = 0;
  }
  return Status;
}
