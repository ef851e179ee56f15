#include "ops/UnlockReset.h"

#include "comm/Transport.h"
#include "drive/StateQueries.h"
#include "ops/SessionSteps.h"
#include "platform/Firmware.h"
#include "records/SessionRecords.h"
#include "tcg/Columns.h"

namespace {

// Level 0 Block SID feature: SID Value State, SID Authentication Blocked State.
constexpr UINT8 kSidValueChanged = 0x01;
constexpr UINT8 kSidBlocked = 0x02;
// Clear Events: a hardware reset lifts the block too.
constexpr UINT8 kBlockSidClearOnHardwareReset = 0x01;

EFI_STATUS ClearGlobalRangeLocks(DriveContext *Context) {
  EFI_STATUS Status = SetByteColumn(Context, kLockingGlobalRangeUid, kReadLockedColumn, 0);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  return SetByteColumn(Context, kLockingGlobalRangeUid, kWriteLockedColumn, 0);
}

}  // namespace

EFI_STATUS UnlockDrive(DriveContext *Context, const CHAR8 *Credential, PasswordAuthority Authority) {
  if (Context == nullptr) {
    return EFI_DEVICE_ERROR;
  }
  EFI_STATUS Status = OpenLockingSpSession(Context, Credential, Authority);
  if (EFI_ERROR(Status)) {
    // The credential may have been the one that failed: ask the drive again next time.
    Context->UserPasswordState = kUserPasswordUnknown;
    return Status;
  }
  Status = EndSessionWith(Context, ClearGlobalRangeLocks(Context));
  if (EFI_ERROR(Status)) {
    return Status;
  }
  if (Authority == kUser1Password) {
    Context->UserPasswordState = kUserPasswordEnabled;
    return EFI_SUCCESS;
  }
  UINT8 Enabled = 0;
  (void)QueryUser1Enabled(Context, Credential, &Enabled);  // a failed query counts as not enabled
  Context->UserPasswordState = Enabled != 0 ? kUserPasswordEnabled : kUserPasswordDisabled;
  return EFI_SUCCESS;
}

EFI_STATUS ResetTper(StorageDeviceRecord *Record, UINT32 Kind) {
  DriveContext *Context = nullptr;
  EFI_STATUS Status = ContextDispatch(Record, Kind, &Context);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  ZeroMem(gComBuffer, gComBufferSize);
  return SendComPacket(Context, kSecurityProtocolTcgReset, SwapComId(kTperResetComId), gComBuffer, gComBufferSize);
}

EFI_STATUS SendBlockSidCommand(DriveContext *Context) {
  if (Context->BlockSidFeatureCode != kFeatureBlockSid) {
    return EFI_NOT_FOUND;
  }
  if ((Context->BlockSidState & (kSidValueChanged | kSidBlocked)) != 0) {
    return EFI_NOT_FOUND;
  }
  ZeroMem(gComBuffer, gComBufferSize);
  gComBuffer[0] = kBlockSidClearOnHardwareReset;
  return SendComPacket(Context, kSecurityProtocolTcgReset, SwapComId(kBlockSidComId), gComBuffer, gComBufferSize);
}
