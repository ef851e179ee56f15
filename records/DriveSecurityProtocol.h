// The per-drive protocols, as other firmware components call them: operation
// entries first, in this order, then the private fields.
#pragma once

#include "platform/Uefi.h"
#include "records/DeviceRecords.h"
#include "records/DriveContext.h"
#include "records/StatusWords.h"

// Flags of SetPassword, Unlock and DisableSecurity.
constexpr UINT16 DRIVE_PASSWORD_ADMIN = 0x0001;
constexpr UINT16 DRIVE_PASSWORD_USER = 0x0002;
constexpr UINT16 DRIVE_PASSWORD_SMM_FLAG = 0x0100;  // passed on to SMM only

// The admin bit alone decides, and the other bits are ignored. 0x0001, 0x0003 and 0x0101 all give
// kAdmin1Password; 0x0002, 0x0100 and even 0 fall through to kUser1Password, so a caller that sets
// neither password flag is treated as User1.
inline PasswordAuthority PasswordAuthorityOf(UINT16 Flags) {
  return (Flags & DRIVE_PASSWORD_ADMIN) != 0 ? kAdmin1Password : kUser1Password;
}

struct DriveSecurityProtocol;

typedef EFI_STATUS(EFIAPI *DRIVE_SECURITY_GET_STATUS)(DriveSecurityProtocol *This, UINT16 *Status);
typedef EFI_STATUS(EFIAPI *DRIVE_SECURITY_SET_PASSWORD)(DriveSecurityProtocol *This, UINT16 Flags, CHAR8 *Data);
typedef EFI_STATUS(EFIAPI *DRIVE_SECURITY_UNLOCK)(DriveSecurityProtocol *This, UINT16 Flags, CHAR8 *Password);
typedef EFI_STATUS(EFIAPI *DRIVE_SECURITY_DISABLE_SECURITY)(DriveSecurityProtocol *This, UINT16 Flags,
                                                           CHAR8 *Password);
typedef EFI_STATUS(EFIAPI *DRIVE_SECURITY_BLOCK_SID)(DriveSecurityProtocol *This);
typedef EFI_STATUS(EFIAPI *DRIVE_SECURITY_RESERVED)(DriveSecurityProtocol *This);
typedef EFI_STATUS(EFIAPI *DRIVE_SECURITY_GET_CAPABILITIES)(DriveSecurityProtocol *This, UINT32 *Capabilities);

// Callers reach the operations by their position in this struct, so an entry must not be inserted,
// removed or reordered. Owner and Kind sit behind the last entry, where they leave the offsets of
// the operations unchanged.
struct DriveSecurityProtocol {
  DRIVE_SECURITY_GET_STATUS GetStatus;
  DRIVE_SECURITY_SET_PASSWORD SetPassword;
  DRIVE_SECURITY_UNLOCK Unlock;
  DRIVE_SECURITY_DISABLE_SECURITY DisableSecurity;
  DRIVE_SECURITY_BLOCK_SID BlockSid;
  DRIVE_SECURITY_RESERVED ReservedOperation;
  DRIVE_SECURITY_GET_CAPABILITIES GetCapabilities;
  StorageDeviceRecord *Owner;
  UINT32 Kind;
};
// Entry n must sit at n * 8, which also ties the build to 8-byte pointers: GetCapabilities is the
// seventh entry, so 6 * 8 = 48, and Owner follows at 56.
static_assert(offsetof(DriveSecurityProtocol, GetStatus) == 0, "entry order");
static_assert(offsetof(DriveSecurityProtocol, SetPassword) == 8, "entry order");
static_assert(offsetof(DriveSecurityProtocol, Unlock) == 16, "entry order");
static_assert(offsetof(DriveSecurityProtocol, DisableSecurity) == 24, "entry order");
static_assert(offsetof(DriveSecurityProtocol, BlockSid) == 32, "entry order");
static_assert(offsetof(DriveSecurityProtocol, ReservedOperation) == 40, "entry order");
static_assert(offsetof(DriveSecurityProtocol, GetCapabilities) == 48, "entry order");
static_assert(offsetof(DriveSecurityProtocol, Owner) == 56, "private fields follow the entries");

struct PsidRevertProtocol;

typedef EFI_STATUS(EFIAPI *PSID_REVERT)(PsidRevertProtocol *This, CHAR8 *Psid);

// Security links the revert operation to the drive's other protocol, since This carries no record
// or kind of its own.
struct PsidRevertProtocol {
  PSID_REVERT PsidRevert;
  DriveSecurityProtocol *Security;
};
static_assert(offsetof(PsidRevertProtocol, PsidRevert) == 0, "entry order");
static_assert(sizeof(PsidRevertProtocol) == 16, "PsidRevertProtocol layout");

struct DriveRegistrationProtocol;

// Unlike the per-drive operations, attach and detach take no This pointer; the record and the kind
// alone tell them which drive is meant.
typedef EFI_STATUS(EFIAPI *DRIVE_REGISTRATION_ATTACH)(StorageDeviceRecord *Record, UINT32 Kind);
typedef EFI_STATUS(EFIAPI *DRIVE_REGISTRATION_DETACH)(StorageDeviceRecord *Record, UINT32 Kind);

struct DriveRegistrationProtocol {
  DRIVE_REGISTRATION_ATTACH AttachDevice;
  DRIVE_REGISTRATION_DETACH DetachDevice;
};
static_assert(sizeof(DriveRegistrationProtocol) == 16, "DriveRegistrationProtocol layout");
