#include "ops/Provisioning.h"

#include "comm/ResponseDecoding.h"
#include "comm/SessionExchange.h"
#include "comm/Transport.h"
#include "ops/EnterpriseOwnership.h"
#include "ops/SessionSteps.h"
#include "platform/Firmware.h"
#include "records/DriverState.h"
#include "records/SessionRecords.h"
#include "tcg/Columns.h"
#include "tcg/MethodCalls.h"
#include "tcg/SessionManagerCalls.h"

namespace {

constexpr UINT8 kManufacturedInactive = 8;  // LifeCycleState

// Reset types of LockOnReset: power cycle, programmatic (TPer reset).
constexpr UINT8 kLockOnResetTypes[] = {0, 3};

// Inside the SID session: Activate the Locking SP only while it is still
// Manufactured-Inactive.
// Out of line: its GetRequest stays off the ownership steps' stack.
__attribute__((noinline)) EFI_STATUS ActivateIfInactive(DriveContext *Context) {
  GetRequest Request;
  EFI_STATUS Status = GetColumn(Context, kLockingSpUid, kLifeCycleStateColumn, kLifeCycleStateColumnName, &Request);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  UINT8 LifeCycleState = 0;
  UINT32 Size = sizeof(LifeCycleState);
  Status = ExtractGetValue(Context, gDriver.ComBuffer, gDriver.ComBufferSize, &Request, &Size, &LifeCycleState);
  if (EFI_ERROR(Status) || LifeCycleState != kManufacturedInactive) {
    return Status;
  }
  return SendBuiltCall(Context, BuildParameterlessCall(Context, gDriver.Session, gDriver.ComBuffer,
                                                      gDriver.ComBufferSize, kLockingSpUid, kActivateUid));
}

// Inside the Admin1 session: only User1 or User2 may lock the global range,
// which then locks for reads and writes, now and after every reset.
EFI_STATUS LockGlobalRange(DriveContext *Context) {
  EFI_STATUS Status = SendAceBooleanExprSet(Context, kAceLockingGlobalRangeSetRdLockedUid, kUser1Uid, kUser2Uid);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  Status = ReceiveAnswer(Context);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  Status = SendAceBooleanExprSet(Context, kAceLockingGlobalRangeSetWrLockedUid, kUser1Uid, kUser2Uid);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  Status = ReceiveAnswer(Context);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  // One column per Set, each answered before the next.
  const UINT8 Columns[] = {kReadLockEnabledColumn, kWriteLockEnabledColumn, kReadLockedColumn, kWriteLockedColumn};
  for (UINT8 Column : Columns) {
    Status = SetByteColumn(Context, kLockingGlobalRangeUid, Column, nullptr, 1);
    if (EFI_ERROR(Status)) {
      return Status;
    }
  }
  return SetColumn(Context, kLockingGlobalRangeUid, kLockOnResetColumn, nullptr, kLockOnResetTypes,
                   sizeof(kLockOnResetTypes), kSetValueByteList);
}

}  // namespace

// Out of line, like the password changes: each keeps its frame to itself.
__attribute__((noinline)) EFI_STATUS ProvisionDrive(DriveContext *Context, const Credential &NewPassword) {
  EFI_STATUS Status = TakeOwnership(Context, NewPassword);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  Status = ActivateLockingSp(Context, NewPassword);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  // A freshly activated Locking SP has User1 disabled.
  Context->UserPasswordState = kUserPasswordDisabled;
  Status = SetupGlobalRangeLocking(Context, NewPassword);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  return EnableProgrammaticReset(Context, NewPassword);
}

EFI_STATUS TakeOwnership(DriveContext *Context, const Credential &NewPassword) {
  if (Context == nullptr || Context->Msid == nullptr) {
    return EFI_DEVICE_ERROR;
  }
  // An empty password would leave SID and Admin1 opened by nothing at all.
  if (NewPassword.Length == 0) {
    return EFI_INVALID_PARAMETER;
  }
  // The MSID is held reversed, so it reaches the drive as the drive gave it.
  const Credential Msid = {Context->Msid, Context->MsidLength};
  if (Context->SscFeatureCode == kFeatureEnterprise) {
    return TakeOwnershipEnterprise(Context, Msid, NewPassword);
  }
  EFI_STATUS Status = OpenPasswordSession(Context, kAdminSpUid, kSidUid, Msid);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  return EndSessionWith(Context, SetPinColumn(Context, kCPinSidUid, NewPassword));
}

EFI_STATUS ActivateLockingSp(DriveContext *Context, const Credential &Password) {
  if (Context == nullptr) {
    return EFI_DEVICE_ERROR;
  }
  // The Enterprise Locking SP is never inactive.
  if (Context->SscFeatureCode == kFeatureEnterprise) {
    return EFI_SUCCESS;
  }
  EFI_STATUS Status = OpenPasswordSession(Context, kAdminSpUid, kSidUid, Password);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  return EndSessionWith(Context, ActivateIfInactive(Context));
}

EFI_STATUS SetupGlobalRangeLocking(DriveContext *Context, const Credential &Password) {
  if (Context == nullptr) {
    return EFI_DEVICE_ERROR;
  }
  if (Context->SscFeatureCode == kFeatureEnterprise) {
    return SetupGlobalRangeLockingEnterprise(Context, Password);
  }
  EFI_STATUS Status = OpenPasswordSession(Context, kLockingSpUid, kAdmin1Uid, Password);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  return EndSessionWith(Context, LockGlobalRange(Context));
}

EFI_STATUS EnableProgrammaticReset(DriveContext *Context, const Credential &Password) {
  if (Context == nullptr) {
    return EFI_DEVICE_ERROR;
  }
  // An Enterprise TPer has no programmatic reset to enable.
  if (Context->SscFeatureCode == kFeatureEnterprise) {
    return EFI_SUCCESS;
  }
  EFI_STATUS Status = OpenPasswordSession(Context, kAdminSpUid, kSidUid, Password);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  return EndSessionWith(Context, SetByteColumn(Context, kTperInfoUid, kProgrammaticResetEnableColumn, nullptr, 1));
}
