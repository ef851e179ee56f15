#include "ops/PasswordManagement.h"

#include "comm/SessionExchange.h"
#include "drive/StateQueries.h"
#include "ops/EnterpriseOwnership.h"
#include "ops/SessionSteps.h"
#include "platform/AsciiString.h"
#include "platform/Firmware.h"
#include "records/DriverState.h"
#include "records/SessionRecords.h"
#include "tcg/Columns.h"

namespace {

// The password a slot holds, up to its NUL; FALSE when the slot has none.
BOOLEAN MeasureSlot(const UINT8 *Slot, UINT32 *Length) {
  *Length = (UINT32)AsciiLengthBounded((const CHAR8 *)Slot, kPasswordSlotSize);
  return *Length <= kMaxPasswordLength;
}

[[nodiscard]] EFI_STATUS ChangeSidThenAdmin1(DriveContext *Context, const Credential &Current, const Credential &New) {
  // An Enterprise drive has no Admin1: its SID, BandMaster0 and EraseMaster
  // share the administrator password.
  if (Context->SscFeatureCode == kFeatureEnterprise) {
    EFI_STATUS Status = TakeOwnershipEnterprise(Context, Current, New);
    if (EFI_ERROR(Status) || (Context->LockingFeatureFlags & kLockingEnabled) != 0) {
      return Status;
    }
    // No band locks yet: a provisioning stopped after the PINs moved. The
    // global range is set up now, as the first provisioning would have.
    return SetupGlobalRangeLockingEnterprise(Context, New);
  }
  EFI_STATUS Status = OpenPasswordSession(Context, kAdminSpUid, kSidUid, Current);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  Status = EndSessionWith(Context, SetPinColumn(Context, kCPinSidUid, New));
  if (EFI_ERROR(Status)) {
    return Status;
  }
  // Provisioning gave SID and Admin1 one password: the old one opens Admin1.
  return SetAdmin1Pin(Context, Current, New);
}

[[nodiscard]] EFI_STATUS SetUserPasswordFromSlots(DriveContext *Context, const Credential &Current, const Credential &New) {
  // A User1 known to be disabled can only be enabled by Admin1; any other
  // may be opened by its own password, which is tried first.
  EFI_STATUS Status = Context->UserPasswordState == kUserPasswordDisabled ? EnableUser1WithPin(Context, Current, New)
                                                                          : ChangeUser1Pin(Context, Current, New);
  if (!EFI_ERROR(Status)) {
    Context->UserPasswordState = kUserPasswordEnabled;
  }
  return Status;
}

// Inside the Admin1 session: User1's PIN becomes New, User1 enabled first
// when the drive's answer is not known (enabling an enabled User1 changes
// nothing).
[[nodiscard]] EFI_STATUS SetUser1PinAsAdmin(DriveContext *Context, const Credential &New, BOOLEAN Enable) {
  if (Enable) {
    EFI_STATUS Status = SetByteColumn(Context, kUser1Uid, kAuthorityEnabledColumn, kAuthorityEnabledColumnName, 1);
    if (EFI_ERROR(Status)) {
      return Status;
    }
  }
  return SetPinColumn(Context, kCPinUser1Uid, New);
}

// User1 was just tried with the administrator's password, and the drive
// counted that as one of User1's tries. Authenticating User1 with the PIN
// just set clears the count, so that no change spends the user's tries.
void ClearUser1Tries(DriveContext *Context, const Credential &New) {
  if (!EFI_ERROR(OpenLockingSpSession(Context, New, kUser1Password))) {
    (void)EndSessionWith(Context, EFI_SUCCESS);  // the session itself was the point
  }
}

// Splits the pair into two pool copies, runs Operation on them and wipes
// both before they go back to the pool, whatever Operation returns.
[[nodiscard]] EFI_STATUS WithPasswordSlots(DriveContext *Context, const UINT8 *Pair,
                                           EFI_STATUS (*Operation)(DriveContext *, const Credential &, const Credential &)) {
  if (Context == nullptr) {
    return EFI_DEVICE_ERROR;
  }
  // Slot 2 is the new password: an empty one would leave the authority
  // opened by nothing at all.
  if (Pair == nullptr || Pair[kPasswordSlotSize] == '\0') {
    return EFI_INVALID_PARAMETER;
  }
  Credential Passwords[2];
  EFI_STATUS Status = SplitPasswordPair(Pair, Passwords);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  Status = Operation(Context, Passwords[0], Passwords[1]);
  WipeAndFreePool((VOID *)Passwords[0].Bytes, kPasswordSlotSize);
  WipeAndFreePool((VOID *)Passwords[1].Bytes, kPasswordSlotSize);
  return Status;
}

}  // namespace

// Out of line: its scratch stays off the stack of the operation that follows.
__attribute__((noinline)) EFI_STATUS SplitPasswordPair(const UINT8 *Pair, Credential Passwords[2]) {
  Passwords[0] = Passwords[1] = Credential{nullptr, 0};
  // A slot without its NUL holds no password the operations can end.
  UINT32 Lengths[2];
  if (!MeasureSlot(Pair, &Lengths[0]) || !MeasureSlot(Pair + kPasswordSlotSize, &Lengths[1])) {
    return EFI_INVALID_PARAMETER;
  }
  for (UINTN I = 0; I < 2; I++) {
    UINT8 *Copy = nullptr;
    EFI_STATUS Status = AllocateBootPool(kPasswordSlotSize, (VOID **)&Copy);
    if (EFI_ERROR(Status)) {
      WipeAndFreePool((VOID *)Passwords[0].Bytes, kPasswordSlotSize);
      Passwords[0] = Credential{nullptr, 0};
      return Status;
    }
    ZeroMem(Copy, kPasswordSlotSize);
    CopyBytes(Copy, Pair + I * kPasswordSlotSize, Lengths[I]);  // the rest stays zero: its NUL
    Passwords[I] = Credential{Copy, Lengths[I]};
  }
  return EFI_SUCCESS;
}

// Out of line: inlined into the protocol entry, its frame would sit under
// the status query that entry makes first.
__attribute__((noinline)) EFI_STATUS ChangeAdminPassword(DriveContext *Context, const UINT8 *Pair) {
  return WithPasswordSlots(Context, Pair, ChangeSidThenAdmin1);
}

EFI_STATUS SetAdmin1Pin(DriveContext *Context, const Credential &Current, const Credential &New) {
  EFI_STATUS Status = OpenLockingSpSession(Context, Current, kAdmin1Password);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  return EndSessionWith(Context, SetPinColumn(Context, kCPinAdmin1Uid, New));
}

EFI_STATUS SetUserPassword(DriveContext *Context, const UINT8 *Pair) {
  return WithPasswordSlots(Context, Pair, SetUserPasswordFromSlots);
}

EFI_STATUS EnableUser1WithPin(DriveContext *Context, const Credential &Current, const Credential &New) {
  EFI_STATUS Status = OpenLockingSpSession(Context, Current, kAdmin1Password);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  Status = SetByteColumn(Context, kUser1Uid, kAuthorityEnabledColumn, kAuthorityEnabledColumnName, 1);
  if (EFI_ERROR(Status)) {
    return EndSessionWith(Context, Status);
  }
  Status = SetPinColumn(Context, kCPinUser1Uid, New);
  if (EFI_ERROR(Status)) {
    return EndSessionWith(Context, Status);
  }
  Context->UserPasswordState = kUserPasswordEnabled;
  return EndSessionWith(Context, Status);
}

EFI_STATUS ChangeUser1Pin(DriveContext *Context, const Credential &Current, const Credential &New) {
  // The current user password, or the administrator's.
  EFI_STATUS Status = OpenLockingSpSession(Context, Current, kUser1Password);
  if (!EFI_ERROR(Status)) {
    return EndSessionWith(Context, SetPinColumn(Context, kCPinUser1Uid, New));
  }
  Status = OpenLockingSpSession(Context, Current, kAdmin1Password);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  Status = EndSessionWith(Context,
                          SetUser1PinAsAdmin(Context, New, Context->UserPasswordState == kUserPasswordUnknown));
  if (!EFI_ERROR(Status)) {
    ClearUser1Tries(Context, New);
  }
  return Status;
}

EFI_STATUS DisableUser1(DriveContext *Context, const Credential &Admin1Password) {
  EFI_STATUS Status = OpenLockingSpSession(Context, Admin1Password, kAdmin1Password);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  // The Set goes out in a clean buffer, not over the SyncSession answer.
  ClearComBuffer();
  UINT8 Disabled = 0;
  Status = SendSet(Context, gDriver.Session, kUser1Uid, kAuthorityEnabledColumn, kAuthorityEnabledColumnName, &Disabled, sizeof(Disabled),
                   kSetValueInteger);
  if (EFI_ERROR(Status)) {
    return EndSessionWith(Context, Status);
  }
  Status = ReceiveAnswer(Context);
  // Once the Set went out the drive may have acted on it, whatever it answers.
  Context->UserPasswordState = kUserPasswordDisabled;
  return EndSessionWith(Context, Status);
}
