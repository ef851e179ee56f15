#include "firmware/SecurityProtocols.h"

#include "drive/Discovery.h"
#include "firmware/SmmHandoff.h"
#include "ops/PasswordManagement.h"
#include "ops/Provisioning.h"
#include "ops/Revert.h"
#include "ops/UnlockReset.h"
#include "platform/Firmware.h"

EFI_STATUS EFIAPI GetStatus(DriveSecurityProtocol *This, UINT16 *Status) {
  DriveContext *Context = nullptr;
  EFI_STATUS Result = InstanceDispatch(This, &Context);
  if (EFI_ERROR(Result)) {
    return Result;
  }
  if (Status == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  // Rediscover so the locking state reported is the drive's current one.
  Result = RunLevel0Discovery(Context);
  if (EFI_ERROR(Result)) {
    return Result;
  }
  *Status = ComputeStatusWord(This->Owner, This->Kind);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI SetPassword(DriveSecurityProtocol *This, UINT16 Flags, CHAR8 *Data) {
  DriveContext *Context = nullptr;
  EFI_STATUS Status = InstanceDispatch(This, &Context);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  Flags &= kSetPasswordFlagMask;
  if ((Flags & (DRIVE_PASSWORD_ADMIN | DRIVE_PASSWORD_USER)) == 0 || Data == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  if ((Flags & DRIVE_PASSWORD_ADMIN) != 0) {
    // A drive that already locks holds an administrator password to change;
    // any other is provisioned with Data as its first password. The locking
    // state recorded at the last discovery may predate a provisioning or a
    // revert, so it is read afresh.
    Status = RunLevel0Discovery(Context);
    if (EFI_ERROR(Status)) {
      return Status;
    }
    if ((ComputeStatusWord(This->Owner, This->Kind) & DRIVE_STATUS_LOCKING_ENABLED) != 0) {
      return ChangeAdminPassword(Context, (const UINT8 *)Data);
    }
    return ProvisionDrive(Context, Data);
  }
  return SetUserPassword(Context, (const UINT8 *)Data);
}

EFI_STATUS EFIAPI Unlock(DriveSecurityProtocol *This, UINT16 Flags, CHAR8 *Password) {
  DriveContext *Context = nullptr;
  EFI_STATUS Status = InstanceDispatch(This, &Context);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  if (Password == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  Flags &= kUnlockFlagMask;
  Status = UnlockDrive(Context, Password, (Flags & DRIVE_PASSWORD_ADMIN) != 0 ? TRUE : FALSE);
  if (!EFI_ERROR(Status)) {
    (void)SendSmmDriveRecord(This, Flags, Password, kSmmRecordModeCredential);  // the unlock itself succeeded
  }
  return Status;
}

EFI_STATUS EFIAPI DisableSecurity(DriveSecurityProtocol *This, UINT16 Flags, CHAR8 *Password) {
  DriveContext *Context = nullptr;
  EFI_STATUS Status = InstanceDispatch(This, &Context);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  if (Password == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  if ((Flags & DRIVE_PASSWORD_ADMIN) == 0) {
    return DisableUser1(Context, Password);
  }
  // The AdminSP revert decides: a drive that is already unlocked, or whose
  // Locking SP is already gone, still reverts with the SID password.
  (void)UnlockDrive(Context, Password, TRUE);  // best effort, see above
  (void)RevertLockingSp(Context, Password);    // best effort, see above
  return RevertAdminSp(Context, Password);
}

EFI_STATUS EFIAPI BlockSid(DriveSecurityProtocol *This) {
  DriveContext *Context = nullptr;
  EFI_STATUS Status = InstanceDispatch(This, &Context);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  return SendBlockSidCommand(Context);
}

EFI_STATUS EFIAPI ReservedOperation(DriveSecurityProtocol *This) { return EFI_UNSUPPORTED; }

EFI_STATUS EFIAPI GetCapabilities(DriveSecurityProtocol *This, UINT32 *Capabilities) {
  DriveContext *Context = nullptr;
  EFI_STATUS Status = InstanceDispatch(This, &Context);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  if (Capabilities == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  return ComputeCapabilityWord(This->Owner, This->Kind, Capabilities);
}

EFI_STATUS EFIAPI PsidRevert(PsidRevertProtocol *This, CHAR8 *Psid) {
  DriveContext *Context = nullptr;
  EFI_STATUS Status = InstanceDispatch(This != nullptr ? This->Security : nullptr, &Context);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  if (Psid == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  UINTN Length = 0;
  while (Psid[Length] != '\0') {
    Length++;
  }
  CHAR8 *Reversed = nullptr;
  Status = AllocateBootPool(Length + 1, (VOID **)&Reversed);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  ZeroMem(Reversed, Length + 1);
  // The session layer reverses every credential it sends; reversing here
  // first makes the PSID reach the drive as printed.
  for (UINTN Index = 0; Index < Length; Index++) {
    Reversed[Index] = Psid[Length - 1 - Index];
  }
  Status = PsidRevertAdminSp(Context, Reversed);
  WipeAndFreePool(Reversed, Length + 1);
  return Status;
}

void FillSecurityProtocols(DriveSecurityProtocol *Security, PsidRevertProtocol *Psid) {
  Security->GetStatus = GetStatus;
  Security->SetPassword = SetPassword;
  Security->Unlock = Unlock;
  Security->DisableSecurity = DisableSecurity;
  Security->BlockSid = BlockSid;
  Security->ReservedOperation = ReservedOperation;
  Security->GetCapabilities = GetCapabilities;
  Psid->PsidRevert = PsidRevert;
  Psid->Security = Security;
}
