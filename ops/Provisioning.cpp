/*
 * Takes a drive from its factory credential to a locked global range in four steps, each with a
 * session of its own that ends before the next opens. The first step authenticates with the MSID
 * and gives the SID the new password; the later ones depend on that password, as SID on the Admin
 * SP or as Admin1 on the Locking SP. The first failing step stops the sequence, and what earlier
 * steps wrote stays on the drive.
 */
#include "ops/Provisioning.h"

#include "comm/ResponseDecoding.h"
#include "comm/SessionExchange.h"
#include "comm/Transport.h"
#include "ops/SessionSteps.h"
#include "platform/Firmware.h"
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
EFI_STATUS ActivateIfInactive(DriveContext *Context) {
  GetRequest Request;
  EFI_STATUS Status = GetColumn(Context, kLockingSpUid, kLifeCycleStateColumn, &Request);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  UINT8 LifeCycleState = 0;
  UINT32 Size = sizeof(LifeCycleState);
  Status = ExtractGetValue(Context, gComBuffer, gComBufferSize, &Request, &Size, &LifeCycleState);
  // A state other than 8 returns the success of the Get: an SP that is already active needs no
  // Activate, so the step can be repeated without harm.
  if (EFI_ERROR(Status) || LifeCycleState != kManufacturedInactive) {
    return Status;
  }
  Status = BuildParameterlessCall(Context, gSessionState, gComBuffer, gComBufferSize, kLockingSpUid, kActivateUid);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  Status = SendComPacket(Context, kSecurityProtocolTcg, SwapComId(Context->BaseComId), gComBuffer, gComBufferSize);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  return ReceiveAnswer(Context);
}

// Inside the Admin1 session: only User1 or User2 may lock the global range,
// which then locks for reads and writes, now and after every reset.
EFI_STATUS LockGlobalRange(DriveContext *Context) {
  // Read and write locking have separate access control elements, so each gets the same User1 or
  // User2 expression. The answer to the first is collected before the second is sent, as both use
  // one com buffer.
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
  // The enable columns come first, because ReadLocked and WriteLocked have no effect until their
  // enable column is set. A failure part way leaves the columns already written as they are.
  for (UINT8 Column : Columns) {
    Status = SetByteColumn(Context, kLockingGlobalRangeUid, Column, 1);
    if (EFI_ERROR(Status)) {
      return Status;
    }
  }
  // The list holds both reset types, 0 and 3; the second relies on EnableProgrammaticReset, which
  // runs after this session.
  return SetColumn(Context, kLockingGlobalRangeUid, kLockOnResetColumn, kLockOnResetTypes, sizeof(kLockOnResetTypes),
                   kSetValueByteList);
}

}  // namespace

EFI_STATUS ProvisionDrive(DriveContext *Context, const CHAR8 *NewPassword) {
  // Opens with the MSID, so it works only while the SID's PIN is still the factory one.
  EFI_STATUS Status = TakeOwnership(Context, NewPassword);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  // Opens as SID with the password just written, so it cannot come before TakeOwnership.
  Status = ActivateLockingSp(Context, NewPassword);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  // A freshly activated Locking SP has User1 disabled.
  Context->UserPasswordState = kUserPasswordDisabled;
  // Activation gives Admin1 the SID's PIN, which is why the same password opens the Locking SP
  // here.
  Status = SetupGlobalRangeLocking(Context, NewPassword);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  return EnableProgrammaticReset(Context, NewPassword);
}

EFI_STATUS TakeOwnership(DriveContext *Context, const CHAR8 *NewPassword) {
  // The MSID must have been read into the context beforehand; without it no session can open as
  // SID.
  if (Context == nullptr || Context->Msid == nullptr) {
    return EFI_DEVICE_ERROR;
  }
  if (NewPassword == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  // The MSID is held reversed, so it reaches the drive as the drive gave it.
  EFI_STATUS Status = StartAuthenticatedSession(Context, kAdminSpUid, kSidUid, Context->Msid, Context->MsidLength);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  return EndSessionWith(Context, SetPinColumn(Context, kCPinSidUid, NewPassword));
}

EFI_STATUS ActivateLockingSp(DriveContext *Context, const CHAR8 *Password) {
  if (Context == nullptr) {
    return EFI_DEVICE_ERROR;
  }
  EFI_STATUS Status = OpenPasswordSession(Context, kAdminSpUid, kSidUid, Password);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  return EndSessionWith(Context, ActivateIfInactive(Context));
}

EFI_STATUS SetupGlobalRangeLocking(DriveContext *Context, const CHAR8 *Password) {
  if (Context == nullptr) {
    return EFI_DEVICE_ERROR;
  }
  EFI_STATUS Status = OpenPasswordSession(Context, kLockingSpUid, kAdmin1Uid, Password);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  return EndSessionWith(Context, LockGlobalRange(Context));
}

EFI_STATUS EnableProgrammaticReset(DriveContext *Context, const CHAR8 *Password) {
  if (Context == nullptr) {
    return EFI_DEVICE_ERROR;
  }
  // Back to the Admin SP as SID, because the TPerInfo table belongs to that SP and not to the
  // Locking SP.
  EFI_STATUS Status = OpenPasswordSession(Context, kAdminSpUid, kSidUid, Password);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  return EndSessionWith(Context, SetByteColumn(Context, kTperInfoUid, kProgrammaticResetEnableColumn, 1));
}
