#include "firmware/SecurityProtocols.h"

#include "drive/Discovery.h"
#include "firmware/SmmHandoff.h"
#include "ops/PasswordManagement.h"
#include "ops/Provisioning.h"
#include "ops/Revert.h"
#include "ops/UnlockReset.h"
#include "platform/Firmware.h"

namespace {

// Every entry but ReservedOperation starts here: an instance that leads to
// no drive context answers for the whole operation.
template <typename Operation, typename... Arguments>
EFI_STATUS DispatchTo(DriveSecurityProtocol *This, Operation Run, Arguments... Args) {
  DriveContext *Context = nullptr;
  EFI_STATUS Status = InstanceDispatch(This, &Context);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  return Run(This, Context, Args...);
}

EFI_STATUS ReadStatusWord(DriveSecurityProtocol *This, DriveContext *Context, UINT16 *Status) {
  if (Status == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  // Rediscover so the locking state reported is the drive's current one.
  EFI_STATUS Result = RunLevel0Discovery(Context);
  if (EFI_ERROR(Result)) {
    return Result;
  }
  *Status = ComputeStatusWord(This->Owner, This->Kind);
  return EFI_SUCCESS;
}

// Each entry that takes a caller's credential measures it here, once, with
// MeasureCredential: it ends within its first 33 bytes, nothing past them is
// read, and one that does not end there is refused before the drive is
// asked. Below, it travels as that measured Credential.

EFI_STATUS StorePassword(DriveSecurityProtocol *This, DriveContext *Context, UINT16 Flags, CHAR8 *Data) {
  Flags &= kSetPasswordFlagMask;
  if ((Flags & (DRIVE_PASSWORD_ADMIN | DRIVE_PASSWORD_USER)) == 0) {
    return EFI_INVALID_PARAMETER;
  }
  // The user password lives in the Locking SP of the other SSCs, which an
  // Enterprise drive does not have: nothing is sent, whatever Data holds.
  if ((Flags & DRIVE_PASSWORD_ADMIN) == 0 && Context->SscFeatureCode == kFeatureEnterprise) {
    return EFI_DEVICE_ERROR;
  }
  // Data is one password or a PasswordPair: either way its first string ends
  // within 33 bytes. The pair's two slots are measured where it is split.
  UINT32 FirstLength = MeasureCredential(Data);
  if (FirstLength == kNotACredential) {
    return EFI_INVALID_PARAMETER;
  }
  if ((Flags & DRIVE_PASSWORD_ADMIN) == 0) {
    return SetUserPassword(Context, (const UINT8 *)Data);
  }
  // A drive that already locks holds an administrator password to change;
  // any other is provisioned with Data as its first password. The locking
  // state recorded at the last discovery may predate a provisioning or a
  // revert, so it is read afresh.
  EFI_STATUS Status = RunLevel0Discovery(Context);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  if ((ComputeStatusWord(This->Owner, This->Kind) & DRIVE_STATUS_LOCKING_ENABLED) != 0) {
    return ChangeAdminPassword(Context, (const UINT8 *)Data);
  }
  return ProvisionDrive(Context, Credential{(const UINT8 *)Data, FirstLength});
}

EFI_STATUS UnlockAndHandOff(DriveSecurityProtocol *This, DriveContext *Context, UINT16 Flags, CHAR8 *Text) {
  UINT32 Length = MeasureCredential(Text);
  if (Length == kNotACredential) {
    return EFI_INVALID_PARAMETER;
  }
  const Credential Password = {(const UINT8 *)Text, Length};
  Flags &= kUnlockFlagMask;
  EFI_STATUS Status = UnlockDrive(Context, Password, PasswordAuthorityOf(Flags));
  if (!EFI_ERROR(Status)) {
    (void)SendSmmDriveRecord(This, Flags, Password, kSmmRecordModeCredential);  // the unlock itself succeeded
  }
  return Status;
}

EFI_STATUS RemoveSecurity(DriveSecurityProtocol *This, DriveContext *Context, UINT16 Flags, CHAR8 *Text) {
  // An Enterprise drive has no revert by its administrator; only the PSID.
  if (Context->SscFeatureCode == kFeatureEnterprise) {
    return EFI_DEVICE_ERROR;
  }
  UINT32 Length = MeasureCredential(Text);
  if (Length == kNotACredential) {
    return EFI_INVALID_PARAMETER;
  }
  const Credential Password = {(const UINT8 *)Text, Length};
  if ((Flags & DRIVE_PASSWORD_ADMIN) == 0) {
    return DisableUser1(Context, Password);
  }
  // The AdminSP revert decides: a drive that is already unlocked, or whose
  // Locking SP is already gone, still reverts with the SID password. Only
  // an Admin1 that refused the password is not asked again with it: that
  // would spend one more of its tries for nothing.
  EFI_STATUS Unlocked = UnlockDrive(Context, Password, kAdmin1Password);  // best effort, see above
  if (Unlocked != EFI_ACCESS_DENIED && Unlocked != EFI_ABORTED) {
    (void)RevertLockingSp(Context, Password);  // best effort, see above
  }
  return RevertAdminSp(Context, Password);
}

EFI_STATUS SendBlockSid(DriveSecurityProtocol *This, DriveContext *Context) { return SendBlockSidCommand(Context); }

EFI_STATUS ReadCapabilityWord(DriveSecurityProtocol *This, DriveContext *Context, UINT32 *Capabilities) {
  if (Capabilities == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  return ComputeCapabilityWord(This->Owner, This->Kind, Capabilities);
}

EFI_STATUS RevertWithPsid(DriveSecurityProtocol *This, DriveContext *Context, CHAR8 *Text) {
  UINT32 Length = MeasureCredential(Text);
  if (Length == kNotACredential) {
    return EFI_INVALID_PARAMETER;
  }
  UINT8 *Reversed = nullptr;
  EFI_STATUS Status = AllocateBootPool(Length + 1, (VOID **)&Reversed);  // never an empty allocation
  if (EFI_ERROR(Status)) {
    return Status;
  }
  ZeroMem(Reversed, Length + 1);
  // The session layer reverses every credential it sends; reversing here
  // first makes the PSID reach the drive as printed.
  for (UINT32 Index = 0; Index < Length; Index++) {
    Reversed[Index] = (UINT8)Text[Length - 1 - Index];
  }
  const Credential ReversedPsid = {Reversed, Length};
  Status = Context->SscFeatureCode == kFeatureEnterprise ? PsidRevertEnterprise(Context, ReversedPsid)
                                                         : PsidRevertAdminSp(Context, ReversedPsid);
  WipeAndFreePool(Reversed, Length + 1);
  return Status;
}

}  // namespace

EFI_STATUS EFIAPI GetStatus(DriveSecurityProtocol *This, UINT16 *Status) {
  return DispatchTo(This, ReadStatusWord, Status);
}

EFI_STATUS EFIAPI SetPassword(DriveSecurityProtocol *This, UINT16 Flags, CHAR8 *Data) {
  return DispatchTo(This, StorePassword, Flags, Data);
}

EFI_STATUS EFIAPI Unlock(DriveSecurityProtocol *This, UINT16 Flags, CHAR8 *Password) {
  return DispatchTo(This, UnlockAndHandOff, Flags, Password);
}

EFI_STATUS EFIAPI DisableSecurity(DriveSecurityProtocol *This, UINT16 Flags, CHAR8 *Password) {
  return DispatchTo(This, RemoveSecurity, Flags, Password);
}

EFI_STATUS EFIAPI BlockSid(DriveSecurityProtocol *This) { return DispatchTo(This, SendBlockSid); }

EFI_STATUS EFIAPI ReservedOperation(DriveSecurityProtocol *This) { return EFI_UNSUPPORTED; }

EFI_STATUS EFIAPI GetCapabilities(DriveSecurityProtocol *This, UINT32 *Capabilities) {
  return DispatchTo(This, ReadCapabilityWord, Capabilities);
}

EFI_STATUS EFIAPI PsidRevert(PsidRevertProtocol *This, CHAR8 *Psid) {
  return DispatchTo(This != nullptr ? This->Security : nullptr, RevertWithPsid, Psid);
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
