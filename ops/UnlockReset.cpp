#include "ops/UnlockReset.h"

#include "comm/ResponseDecoding.h"
#include "comm/SessionExchange.h"
#include "comm/Transport.h"
#include "drive/StateQueries.h"
#include "ops/SessionSteps.h"
#include "platform/Firmware.h"
#include "records/DriverState.h"
#include "records/SessionRecords.h"
#include "tcg/Columns.h"
#include "tcg/MethodCalls.h"

namespace {

// Clear Events: a hardware reset lifts the block too.
constexpr UINT8 kBlockSidClearOnHardwareReset = 0x01;

EFI_STATUS ClearGlobalRangeLocks(DriveContext *Context) {
  EFI_STATUS Status = SetByteColumn(Context, kLockingGlobalRangeUid, kReadLockedColumn, nullptr, 0);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  return SetByteColumn(Context, kLockingGlobalRangeUid, kWriteLockedColumn, nullptr, 0);
}

// ReadLocked and WriteLocked of Range cleared in one Set call, sent and
// answered. Out of line, so that their descriptions are not on the stack
// while the session opens.
__attribute__((noinline)) EFI_STATUS ClearLocksInOneSet(DriveContext *Context, TcgUid Range) {
  const UINT8 Zero = 0;
  const SetValue Unlocked[] = {{kReadLockedColumn, kReadLockedColumnName, &Zero, sizeof(Zero), kSetValueInteger},
                               {kWriteLockedColumn, kWriteLockedColumnName, &Zero, sizeof(Zero), kSetValueInteger}};
  ClearComBuffer();
  EFI_STATUS Status = BuildSet(Context, gDriver.Session, gDriver.ComBuffer, gDriver.ComBufferSize, Range, Unlocked,
                               sizeof(Unlocked) / sizeof(Unlocked[0]));
  return SendBuiltCall(Context, Status);
}

// Inside BandMaster1's session, before anything is written: whether Band1
// covers any block. An empty Band1 has nothing to unlock (EFI_NOT_FOUND);
// an answer whose RangeLength cannot be read is the drive's fault
// (EFI_DEVICE_ERROR). Out of line, so that its GetRequest is not on the
// stack while the session opens.
__attribute__((noinline)) EFI_STATUS ReadBand1Covers(DriveContext *Context) {
  GetRequest Request;
  EFI_STATUS Status = GetColumn(Context, kBand1Uid, kRangeLengthColumn, kRangeLengthColumnName, &Request);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  UINT8 Length[8] = {};  // a uinteger_8, least significant byte first
  UINT32 Size = sizeof(Length);
  if (EFI_ERROR(ExtractGetValue(Context, gDriver.ComBuffer, gDriver.ComBufferSize, &Request, &Size, Length))) {
    return EFI_DEVICE_ERROR;
  }
  for (UINT8 Byte : Length) {
    if (Byte != 0) {
      return EFI_SUCCESS;
    }
  }
  return EFI_NOT_FOUND;
}

// The administrator is BandMaster0 of the global range; the user BandMaster1
// of Band1, which is read before it is written, so that every status
// returned says what the drive now holds. The user state is not the
// Enterprise drive's to report.
// Kept out of line, so that its frame stays off the other SSCs' unlock stack.
__attribute__((noinline)) EFI_STATUS UnlockEnterprise(DriveContext *Context, const Credential &Password,
                                                      PasswordAuthority Authority) {
  BOOLEAN Admin = Authority == kAdmin1Password;
  EFI_STATUS Status = OpenAuthenticatedPasswordSession(Context, kEnterpriseLockingSpUid,
                                                       Admin ? kBandMaster0Uid : kBandMaster1Uid, Password);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  if (!Admin) {
    Status = ReadBand1Covers(Context);
  }
  if (!EFI_ERROR(Status)) {
    Status = ClearLocksInOneSet(Context, Admin ? kLockingGlobalRangeUid : kBand1Uid);
  }
  return EndSessionWith(Context, Status);
}

}  // namespace

EFI_STATUS UnlockDrive(DriveContext *Context, const Credential &Password, PasswordAuthority Authority) {
  if (Context == nullptr) {
    return EFI_DEVICE_ERROR;
  }
  if (Context->SscFeatureCode == kFeatureEnterprise) {
    return UnlockEnterprise(Context, Password, Authority);
  }
  EFI_STATUS Status = OpenLockingSpSession(Context, Password, Authority);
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
  (void)QueryUser1Enabled(Context, Password, &Enabled);  // a failed query counts as not enabled
  Context->UserPasswordState = Enabled != 0 ? kUserPasswordEnabled : kUserPasswordDisabled;
  return EFI_SUCCESS;
}

EFI_STATUS ResetTper(StorageDeviceRecord *Record, UINT32 Kind) {
  DriveContext *Context = nullptr;
  EFI_STATUS Status = ContextDispatch(Record, Kind, &Context);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  // An Enterprise TPer has no programmatic reset: nothing to send.
  if (Context->SscFeatureCode == kFeatureEnterprise) {
    return EFI_SUCCESS;
  }
  ClearComBuffer();
  return SendComPacket(Context, kSecurityProtocolTcgReset, SwapComId(kTperResetComId), gDriver.ComBuffer, gDriver.ComBufferSize);
}

EFI_STATUS SendBlockSidCommand(DriveContext *Context) {
  if (Context == nullptr) {
    return EFI_DEVICE_ERROR;
  }
  if (Context->BlockSidFeatureCode != kFeatureBlockSid) {
    return EFI_NOT_FOUND;
  }
  if ((Context->BlockSidState & (kSidValueStateChanged | kSidAuthenticationBlocked)) != 0) {
    return EFI_NOT_FOUND;
  }
  ClearComBuffer();
  gDriver.ComBuffer[0] = kBlockSidClearOnHardwareReset;
  return SendComPacket(Context, kSecurityProtocolTcgReset, SwapComId(kBlockSidComId), gDriver.ComBuffer, gDriver.ComBufferSize);
}
