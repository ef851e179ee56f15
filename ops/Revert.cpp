#include "ops/Revert.h"

#include "comm/SessionExchange.h"
#include "comm/Transport.h"
#include "drive/StateQueries.h"
#include "ops/SessionSteps.h"
#include "platform/Firmware.h"
#include "records/SessionRecords.h"

namespace {

constexpr INT32 kNoEraseEstimate = -1;
// RevertSP keeps the global range's media key (written only where the SSC has the parameter).
constexpr UINT8 kKeepGlobalRangeKey = 1;
constexpr UINT8 kNoRevertParameter = 0;

// After a successful revert the TPer has ended the session itself.
void ForgetSession() { ZeroMem(gSessionState, sizeof(SessionState)); }

}  // namespace

EFI_STATUS RevertLockingSp(DriveContext *Context, const CHAR8 *Password) {
  EFI_STATUS Status = OpenPasswordSession(Context, kLockingSpUid, kAdmin1Uid, Password);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  Status = SendRevertCall(Context, gSessionState, kThisSpUid, kRevertSpUid, kKeepGlobalRangeKey);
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

EFI_STATUS RevertAdminSp(DriveContext *Context, const CHAR8 *Password) {
  EFI_STATUS Status = OpenPasswordSession(Context, kAdminSpUid, kSidUid, Password);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  Status = SendRevertCall(Context, gSessionState, kAdminSpUid, kRevertUid, kNoRevertParameter);
  if (EFI_ERROR(Status)) {
    // Never reached the drive: nothing was reverted.
    return EndSessionWith(Context, Status);
  }
  Status = ReceiveAnswer(Context);
  if (!EFI_ERROR(Status) || IsTperCloseSession(gComBuffer, gComBufferSize) == EFI_SUCCESS) {
    // A CloseSession answer: the TPer reverted and ended the session.
    ForgetSession();
    return EFI_SUCCESS;
  }
  return EndSessionWith(Context, Status);
}

EFI_STATUS PsidRevertAdminSp(DriveContext *Context, const CHAR8 *ReversedPsid) {
  INT32 EraseWaitSeconds = kNoEraseEstimate;
  if (Context->DataRemovalFeatureCode == kFeatureDataRemoval) {
    EraseWaitSeconds = EstimateEraseSeconds(Context);
  }
  if (ReversedPsid == nullptr || ReversedPsid[0] == '\0') {
    return EFI_INVALID_PARAMETER;
  }
  EFI_STATUS Status = OpenPasswordSession(Context, kAdminSpUid, kPsidUid, ReversedPsid);
  if (EFI_ERROR(Status)) {
    return EFI_INVALID_PARAMETER;
  }
  ZeroMem(gComBuffer, gComBufferSize);
  (void)SendRevertCall(Context, gSessionState, kAdminSpUid, kRevertUid, kNoRevertParameter);  // the answer decides
  // The Revert may erase the medium before it answers: wait by the drive's estimate.
  UINT32 PollScale = EraseWaitSeconds != kNoEraseEstimate ? (UINT32)EraseWaitSeconds : 0;
  if (EraseWaitSeconds != kNoEraseEstimate) {
    gSessionState->TransTimeout = &PollScale;
  }
  Status = ReceiveAnswer(Context);
  gSessionState->TransTimeout = nullptr;
  if (EFI_ERROR(Status)) {
    return EndSessionWith(Context, Status);
  }
  ForgetSession();
  return EFI_SUCCESS;
}
