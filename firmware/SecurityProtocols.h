// The per-drive DriveSecurityProtocol and PsidRevertProtocol operations.
// Each is a thin dispatcher from its instance to the drive's context.
#pragma once

#include "platform/Uefi.h"
#include "records/DriveSecurityProtocol.h"

// Flags each operation keeps; every other bit is ignored.
constexpr UINT16 kSetPasswordFlagMask = DRIVE_PASSWORD_SMM_FLAG | DRIVE_PASSWORD_USER | DRIVE_PASSWORD_ADMIN;
constexpr UINT16 kUnlockFlagMask = DRIVE_PASSWORD_SMM_FLAG | DRIVE_PASSWORD_ADMIN;
static_assert(kSetPasswordFlagMask == 0x0103 && kUnlockFlagMask == 0x0101, "flag masks callers rely on");

[[nodiscard]] EFI_STATUS EFIAPI GetStatus(DriveSecurityProtocol *This, UINT16 *Status);
[[nodiscard]] EFI_STATUS EFIAPI SetPassword(DriveSecurityProtocol *This, UINT16 Flags, CHAR8 *Data);
[[nodiscard]] EFI_STATUS EFIAPI Unlock(DriveSecurityProtocol *This, UINT16 Flags, CHAR8 *Password);
[[nodiscard]] EFI_STATUS EFIAPI DisableSecurity(DriveSecurityProtocol *This, UINT16 Flags, CHAR8 *Password);
[[nodiscard]] EFI_STATUS EFIAPI BlockSid(DriveSecurityProtocol *This);
[[nodiscard]] EFI_STATUS EFIAPI ReservedOperation(DriveSecurityProtocol *This);
[[nodiscard]] EFI_STATUS EFIAPI GetCapabilities(DriveSecurityProtocol *This, UINT32 *Capabilities);
[[nodiscard]] EFI_STATUS EFIAPI PsidRevert(PsidRevertProtocol *This, CHAR8 *Psid);

// Writes the operation entries of both instances and the PSID instance's
// back reference; Owner and Kind are left as they are.
void FillSecurityProtocols(DriveSecurityProtocol *Security, PsidRevertProtocol *Psid);
