// Provisioning: a drive without locking becomes a locked drive protected by
// one administrator password.
#pragma once

#include "platform/Uefi.h"
#include "records/Credential.h"
#include "records/DriveContext.h"

[[nodiscard]] EFI_STATUS ProvisionDrive(DriveContext *Context, const Credential &NewPassword);
[[nodiscard]] EFI_STATUS TakeOwnership(DriveContext *Context, const Credential &NewPassword);
[[nodiscard]] EFI_STATUS ActivateLockingSp(DriveContext *Context, const Credential &Password);
[[nodiscard]] EFI_STATUS SetupGlobalRangeLocking(DriveContext *Context, const Credential &Password);
[[nodiscard]] EFI_STATUS EnableProgrammaticReset(DriveContext *Context, const Credential &Password);
