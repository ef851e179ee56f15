/*
 * Changes the administrator and user passwords and switches User1 on or off. A packed pair of
 * slots is split into two strings, current credential and new password, which are handed to the
 * operation chosen by the entry point. An administrator change runs one session on each SP, SID
 * first. A user change follows UserPasswordState in the context, which the User1 operations keep
 * in step with the drive.
 */
#include "ops/PasswordManagement.h"

#include "comm/SessionExchange.h"
#include "drive/StateQueries.h"
#include "ops/SessionSteps.h"
#include "platform/AsciiString.h"
#include "platform/Firmware.h"
#include "records/SessionRecords.h"
#include "tcg/Columns.h"

namespace {

// Copies one slot up to and including its NUL.
void CopySlot(const UINT8 *Slot, CHAR8 *Copy) {
  // SplitPasswordPair has already limited the length to 32, so the NUL is present and at most 33
  // bytes are copied. An 8-character password copies 9 bytes, and the rest of the slot keeps its
  // zeros.
  UINTN Length = AsciiLengthBounded((const CHAR8 *)Slot, kPasswordSlotSize);
  CopyBytes(Copy, Slot, Length + 1);
}

// The two PINs live on different SPs and need a session each. If the SID step fails, Admin1 is
// untouched; if the Admin1 step fails, the SID already has New while Admin1 still has Current.
[[nodiscard]] EFI_STATUS ChangeSidThenAdmin1(DriveContext *Context, const CHAR8 *Current, const CHAR8 *New) {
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

[[nodiscard]] EFI_STATUS SetUserPasswordFromSlots(DriveContext *Context, const CHAR8 *Current, const CHAR8 *New) {
  BOOLEAN Enabled = Context->UserPasswordState == kUserPasswordEnabled;
  // Only an unknown state costs a query; otherwise the cached state decides.
  if (Context->UserPasswordState == kUserPasswordUnknown) {
    UINT8 Answer = 0;
    EFI_STATUS Status = QueryUser1Enabled(Context, Current, &Answer);
    if (EFI_ERROR(Status)) {
      return Status;
    }
    Enabled = Answer != 0;
  }
  // With User1 disabled, Current must be the administrator's password, since enabling runs as
  // Admin1. With User1 enabled, either password will do.
  EFI_STATUS Status = Enabled ? ChangeUser1Pin(Context, Current, New) : EnableUser1WithPin(Context, Current, New);
  if (!EFI_ERROR(Status)) {
    Context->UserPasswordState = kUserPasswordEnabled;
  }
  return Status;
}

// Splits the pair into two pool strings, runs Operation on them and wipes
// both copies before they go back to the pool, whatever Operation returns.
[[nodiscard]] EFI_STATUS WithPasswordSlots(DriveContext *Context, const UINT8 *Pair,
                                           EFI_STATUS (*Operation)(DriveContext *, const CHAR8 *, const CHAR8 *)) {
  CHAR8 *Slot1 = nullptr;
  CHAR8 *Slot2 = nullptr;
  EFI_STATUS Status = AllocateBootPool(kPasswordSlotSize, (VOID **)&Slot1);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  // A failed split skips the operation but still reaches the cleanup below, with Slot2 null.
  Status = SplitPasswordPair(Pair, Slot1, &Slot2);
  if (!EFI_ERROR(Status)) {
    Status = Operation(Context, Slot1, Slot2);
  }
  WipeAndFreePool(Slot1, kPasswordSlotSize);
  WipeAndFreePool(Slot2, kPasswordSlotSize);
  return Status;
}

}  // namespace

// On success the caller owns *Slot2 and has to wipe and free it; on failure it is null and Slot1
// is all zeros. Lengths are checked before the allocation: 32 characters with the NUL in the last
// byte pass, 33 bytes without a NUL do not.
EFI_STATUS SplitPasswordPair(const UINT8 *Pair, CHAR8 *Slot1, CHAR8 **Slot2) {
  *Slot2 = nullptr;
  ZeroMem(Slot1, kPasswordSlotSize);
  // A slot without its NUL would make a string the operations cannot end.
  if (AsciiLengthBounded((const CHAR8 *)Pair, kPasswordSlotSize) > kMaxPasswordLength ||
      AsciiLengthBounded((const CHAR8 *)Pair + kPasswordSlotSize, kPasswordSlotSize) > kMaxPasswordLength) {
    return EFI_INVALID_PARAMETER;
  }
  CHAR8 *Second = nullptr;
  EFI_STATUS Status = AllocateBootPool(kPasswordSlotSize, (VOID **)&Second);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  ZeroMem(Second, kPasswordSlotSize);
  CopySlot(Pair, Slot1);
  CopySlot(Pair + kPasswordSlotSize, Second);
  *Slot2 = Second;
  return EFI_SUCCESS;
}

EFI_STATUS ChangeAdminPassword(DriveContext *Context, const UINT8 *Pair) {
  return WithPasswordSlots(Context, Pair, ChangeSidThenAdmin1);
}

EFI_STATUS SetAdmin1Pin(DriveContext *Context, const CHAR8 *Current, const CHAR8 *New) {
  EFI_STATUS Status = OpenLockingSpSession(Context, Current, kAdmin1Password);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  return EndSessionWith(Context, SetPinColumn(Context, kCPinAdmin1Uid, New));
}

EFI_STATUS SetUserPassword(DriveContext *Context, const UINT8 *Pair) {
  return WithPasswordSlots(Context, Pair, SetUserPasswordFromSlots);
}

EFI_STATUS EnableUser1WithPin(DriveContext *Context, const CHAR8 *Current, const CHAR8 *New) {
  EFI_STATUS Status = OpenLockingSpSession(Context, Current, kAdmin1Password);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  Status = SetByteColumn(Context, kUser1Uid, kAuthorityEnabledColumn, 1);
  if (EFI_ERROR(Status)) {
    return EndSessionWith(Context, Status);
  }
  Status = SetPinColumn(Context, kCPinUser1Uid, New);
  if (EFI_ERROR(Status)) {
    return EndSessionWith(Context, Status);
  }
  // Reached only when the drive accepted both the enabling and the PIN.
  Context->UserPasswordState = kUserPasswordEnabled;
  return EndSessionWith(Context, Status);
}

EFI_STATUS ChangeUser1Pin(DriveContext *Context, const CHAR8 *Current, const CHAR8 *New) {
  // The current user password, or the administrator's.
  EFI_STATUS Status = OpenLockingSpSession(Context, Current, kUser1Password);
  if (EFI_ERROR(Status)) {
    // Admin1 may also write User1's PIN, so an administrator can replace a forgotten user
    // password. If both attempts fail, the caller gets the status of this second one.
    Status = OpenLockingSpSession(Context, Current, kAdmin1Password);
    if (EFI_ERROR(Status)) {
      return Status;
    }
  }
  return EndSessionWith(Context, SetPinColumn(Context, kCPinUser1Uid, New));
}

EFI_STATUS DisableUser1(DriveContext *Context, const CHAR8 *Admin1Password) {
  EFI_STATUS Status = OpenLockingSpSession(Context, Admin1Password, kAdmin1Password);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  UINT8 Disabled = 0;
  // Sent and answered in separate steps instead of through SetByteColumn, so that a failed send,
  // which leaves the cached state alone, can be told from a failed answer, which does not.
  Status = SendSet(Context, gSessionState, kUser1Uid, kAuthorityEnabledColumn, nullptr, &Disabled, sizeof(Disabled),
                   kSetValueInteger);
  if (EFI_ERROR(Status)) {
    return EndSessionWith(Context, Status);
  }
  Status = ReceiveAnswer(Context);
  // Once the Set went out the drive may have acted on it, whatever it answers.
  Context->UserPasswordState = kUserPasswordDisabled;
  return EndSessionWith(Context, Status);
}
