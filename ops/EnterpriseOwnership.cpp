#include "ops/EnterpriseOwnership.h"

#include "comm/SessionExchange.h"
#include "comm/Transport.h"
#include "ops/SessionSteps.h"
#include "platform/Firmware.h"
#include "records/DriverState.h"
#include "records/SessionRecords.h"
#include "tcg/Columns.h"
#include "tcg/MethodCalls.h"

namespace {

// LockOnReset: power cycle only (an Enterprise TPer has no programmatic reset).
constexpr UINT8 kPowerCycleOnly[] = {0};

// The second session: BandMaster0's PIN, then the EraseMaster authenticated
// in the same session and its PIN.
EFI_STATUS SetMasterPins(DriveContext *Context, const Credential &Current, const Credential &NewPassword) {
  EFI_STATUS Status = SetPinColumn(Context, kCPinBandMaster0Uid, NewPassword);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  Context->MsidRetired = 1;
  Status = SendAuthenticate(Context, kEraseMasterUid, Current.Bytes, (UINT8)Current.Length);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  Status = ReceiveAuthentication(Context);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  return SetPinColumn(Context, kCPinEraseMasterUid, NewPassword);
}

// The five values of the global range as one Set call, sent and answered.
// Out of line, so that their descriptions are on the stack only here.
__attribute__((noinline)) EFI_STATUS LockGlobalRangeInOneSet(DriveContext *Context) {
  const UINT8 One = 1;
  const SetValue Locking[] = {
      {kReadLockEnabledColumn, kReadLockEnabledColumnName, &One, sizeof(One), kSetValueInteger},
      {kWriteLockEnabledColumn, kWriteLockEnabledColumnName, &One, sizeof(One), kSetValueInteger},
      {kReadLockedColumn, kReadLockedColumnName, &One, sizeof(One), kSetValueInteger},
      {kWriteLockedColumn, kWriteLockedColumnName, &One, sizeof(One), kSetValueInteger},
      {kLockOnResetColumn, kLockOnResetColumnName, kPowerCycleOnly, sizeof(kPowerCycleOnly), kSetValueByteList}};
  ClearComBuffer();
  EFI_STATUS Status = BuildSet(Context, gDriver.Session, gDriver.ComBuffer, gDriver.ComBufferSize,
                               kLockingGlobalRangeUid, Locking, sizeof(Locking) / sizeof(Locking[0]));
  return SendBuiltCall(Context, Status);
}

}  // namespace

EFI_STATUS TakeOwnershipEnterprise(DriveContext *Context, const Credential &Current, const Credential &NewPassword) {
  if (Context == nullptr || Current.Bytes == nullptr) {
    return EFI_DEVICE_ERROR;
  }
  EFI_STATUS Status = OpenAuthenticatedSession(Context, kAdminSpUid, kSidUid, Current.Bytes, Current.Length);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  Status = SetPinColumn(Context, kCPinSidUid, NewPassword);
  if (EFI_ERROR(Status)) {
    return EndSessionWith(Context, Status);
  }
  Status = EndSession(Context, gDriver.Session, gDriver.ComBuffer, gDriver.ComBufferSize);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  ZeroMem(gDriver.Session, sizeof(SessionState));
  Status = OpenAuthenticatedSession(Context, kEnterpriseLockingSpUid, kBandMaster0Uid, Current.Bytes, Current.Length);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  return EndSessionWith(Context, SetMasterPins(Context, Current, NewPassword));
}

EFI_STATUS SetupGlobalRangeLockingEnterprise(DriveContext *Context, const Credential &Password) {
  if (Context == nullptr) {
    return EFI_DEVICE_ERROR;
  }
  ClearComBuffer();
  EFI_STATUS Status = OpenAuthenticatedPasswordSession(Context, kEnterpriseLockingSpUid, kBandMaster0Uid, Password);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  Status = LockGlobalRangeInOneSet(Context);
  // Only a Set the drive took enables locking; after any other outcome the
  // next status asks the drive.
  Context->GlobalRangeState = EFI_ERROR(Status) ? kGlobalRangeNotQueried : kGlobalRangeLockingEnabled;
  return EndSessionWith(Context, Status);
}
