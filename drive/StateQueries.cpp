#include "drive/StateQueries.h"

#include "comm/ResponseDecoding.h"
#include "comm/SessionExchange.h"
#include "platform/Firmware.h"
#include "records/DriverState.h"
#include "records/SessionRecords.h"
#include "tcg/Columns.h"

namespace {

constexpr UINT8 kNoMechanism = 0xFF;
constexpr UINT8 kLastMechanism = 5;
constexpr INT32 kNoEstimate = -1;

// Get of one column of Object inside the open session, answer received and
// the column's value copied to Value (Capacity bytes at most).
EFI_STATUS GetOneColumn(DriveContext *Context, TcgUid Object, UINT8 Column, const CHAR8 *ColumnName, VOID *Value,
                        UINT32 Capacity) {
  GetRequest Request;
  EFI_STATUS Status = GetColumn(Context, Object, Column, ColumnName, &Request);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  UINT32 Size = Capacity;
  return ExtractGetValue(Context, gDriver.ComBuffer, gDriver.ComBufferSize, &Request, &Size, Value);
}

// Inside BandMaster0's open session: the global range's ReadLockEnabled,
// with ReadLocked beside it (not used, but an answer without it is no
// answer). Kept out of line, so that its GetRequest is not on the stack
// while the session opens.
__attribute__((noinline)) EFI_STATUS ReadGlobalRangeLockEnabled(DriveContext *Context, UINT8 *ReadLockEnabled) {
  GetRequest Request;
  ZeroMem(&Request, sizeof(Request));
  PrepareColumnGet(&Request, kReadLockEnabledColumn, kWriteLockedColumn);
  NameColumns(&Request, kReadLockEnabledColumnName, kWriteLockedColumnName);
  EFI_STATUS Status =
      SendGet(Context, gDriver.Session, gDriver.ComBuffer, gDriver.ComBufferSize, kLockingGlobalRangeUid, &Request);
  if (!EFI_ERROR(Status)) {
    Status = ReceiveAnswer(Context);
  }
  UINT8 ReadLocked = 0;
  UINT32 Size = sizeof(*ReadLockEnabled);
  if (!EFI_ERROR(Status)) {
    Status = ExtractGetValue(Context, gDriver.ComBuffer, gDriver.ComBufferSize, &Request, &Size, ReadLockEnabled);
  }
  if (!EFI_ERROR(Status)) {
    Request.StartColumn = kReadLockedColumn;
    NameColumns(&Request, kReadLockedColumnName, kWriteLockedColumnName);
    Size = sizeof(ReadLocked);
    Status = ExtractGetValue(Context, gDriver.ComBuffer, gDriver.ComBufferSize, &Request, &Size, &ReadLocked);
  }
  return Status;
}

// Whether the MSID is known, without asking, to open BandMaster0 no more:
// this attach moved its PIN, or Level 0's Block SID feature reports the SID
// PIN changed (ownership was taken; the PINs move together).
BOOLEAN MsidNoLongerOpens(const DriveContext *Context) {
  return Context->MsidRetired != 0 ||
         (Context->BlockSidFeatureCode == kFeatureBlockSid && (Context->BlockSidState & kSidValueStateChanged) != 0);
}

}  // namespace

EFI_STATUS OpenLockingSpSession(DriveContext *Context, const Credential &Password, PasswordAuthority Authority) {
  return StartAuthenticatedSession(Context, kLockingSpUid, Authority == kAdmin1Password ? kAdmin1Uid : kUser1Uid,
                                   Password.Bytes, Password.Length);
}

EFI_STATUS QueryUser1Enabled(DriveContext *Context, const Credential &Admin1Password, UINT8 *Enabled) {
  *Enabled = 0;
  EFI_STATUS Status = OpenLockingSpSession(Context, Admin1Password, kAdmin1Password);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  UINT8 Value = 0;
  Status = GetOneColumn(Context, kUser1Uid, kAuthorityEnabledColumn, kAuthorityEnabledColumnName, &Value, sizeof(Value));
  if (!EFI_ERROR(Status) && Value != 0) {
    *Enabled = 1;
  }
  return EndSessionWith(Context, Status);  // the query's own result is what counts
}

EFI_STATUS ReadActiveDataRemovalMechanism(DriveContext *Context, UINT8 *Mechanism) {
  EFI_STATUS Status = StartAuthenticatedSession(Context, kAdminSpUid, kAnybodyUid, nullptr, 0);
  if (!EFI_ERROR(Status)) {
    ClearComBuffer();
    // Read into a local: the caller's byte keeps its value on failure.
    UINT8 Value = 0;
    Status = GetOneColumn(Context, kDataRemovalMechanismUid, kActiveDataRemovalMechanismColumn,
                          kActiveDataRemovalMechanismColumnName, &Value,
                          sizeof(Value));
    if (!EFI_ERROR(Status)) {
      *Mechanism = Value;
    }
  }
  // Also after a failed open, where it only clears the SessionState.
  return EndSessionWith(Context, Status);  // the read's own result is what counts
}

INT32 EstimateEraseSeconds(DriveContext *Context) {
  UINT8 Mechanism = kNoMechanism;
  EFI_STATUS Status = ReadActiveDataRemovalMechanism(Context, &Mechanism);
  if (EFI_ERROR(Status) || Mechanism == kNoMechanism || Mechanism > kLastMechanism) {
    return kNoEstimate;
  }
  INT32 Time = Context->DataRemovalTime[Mechanism];
  if (Time == 0) {
    return kNoEstimate;
  }
  // Bit n of the format: mechanism n counts in 2-minute units, else 2-second.
  return (Context->DataRemovalTimeFormat & (1u << Mechanism)) != 0 ? Time * 120 : Time * 2;
}

EFI_STATUS QueryGlobalRangeState(DriveContext *Context) {
  if (Context == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  if (Context->Msid == nullptr) {
    Context->GlobalRangeState = kGlobalRangeNotQueried;
    return EFI_SUCCESS;
  }
  if (Context->GlobalRangeState != kGlobalRangeNotQueried) {
    return EFI_SUCCESS;
  }
  // Each wrong guess costs BandMaster0 one of its tries, so the MSID is
  // only offered where it is known to open it still. A drive whose Level 0
  // reports locking enabled has a band locking: it was provisioned.
  if ((Context->LockingFeatureFlags & kLockingEnabled) != 0 || MsidNoLongerOpens(Context)) {
    Context->GlobalRangeState = kGlobalRangeLockingEnabled;
    return EFI_SUCCESS;
  }
  EFI_STATUS Status = EnsureSessionRecords();
  if (EFI_ERROR(Status)) {
    return Status;
  }
  Context->GlobalRangeState = kGlobalRangeLockingDisabled;
  // The MSID is held reversed, so it reaches the drive as the drive gave it.
  Status = OpenAuthenticatedSession(Context, kEnterpriseLockingSpUid, kBandMaster0Uid, Context->Msid,
                                    Context->MsidLength);
  if (EFI_ERROR(Status)) {
    Context->GlobalRangeState = kGlobalRangeLockingEnabled;
    return EFI_SUCCESS;
  }
  UINT8 ReadLockEnabled = 0;
  Status = ReadGlobalRangeLockEnabled(Context, &ReadLockEnabled);
  if (!EFI_ERROR(Status) && ReadLockEnabled == 1) {
    Context->GlobalRangeState = kGlobalRangeLockingEnabled;
  }
  return EndSessionWith(Context, Status);  // the query's own result is what counts
}
