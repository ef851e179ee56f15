// The two words a drive's state is reported in: the DriveStatusWord of
// GetStatus and the CapabilityWord of GetCapabilities.
#pragma once

#include "platform/Uefi.h"

// DriveStatusWord bits.
constexpr UINT16 DRIVE_STATUS_LOCKING_SUPPORTED = 0x0001;
constexpr UINT16 DRIVE_STATUS_LOCKING_ENABLED = 0x0002;
constexpr UINT16 DRIVE_STATUS_LOCKED = 0x0004;
constexpr UINT16 DRIVE_STATUS_SID_BLOCKED = 0x0008;

// CapabilityWord bits.
constexpr UINT32 DRIVE_CAPABILITY_ALWAYS = 0x0000000A;  // set for every drive
constexpr UINT32 DRIVE_CAPABILITY_USER_UNKNOWN = 0x00000010;
constexpr UINT32 DRIVE_CAPABILITY_LOCKING_ENABLED = 0x00010000;
constexpr UINT32 DRIVE_CAPABILITY_USER_ENABLED = 0x00020000;
