// The drives drivesec manages, as the console tools see them: every handle
// that carries the DriveSecurityProtocol, numbered from 1 by record kind.
#pragma once

#include "records/DriveSecurityProtocol.h"
#include "platform/Uefi.h"

constexpr UINTN kMaxConsoleDrives = 16;

struct ConsoleDrive {
  EFI_HANDLE Handle;
  DriveSecurityProtocol *Security;
  PsidRevertProtocol *Psid;
};

// Finds the drives; nothing is sent to any drive.
UINTN FindConsoleDrives(ConsoleDrive *Drives, UINTN Max);

// One drive in a few lines: kind, SSC, device path in short, status and
// capabilities. Reads Level 0 discovery and the two words. Number is the
// drive's number; Status receives the DriveStatusWord (0 when unknown).
void DescribeConsoleDrive(UINTN Number, const ConsoleDrive *Drive, UINT16 *Status);

// The heading of a drive: "drive 1 (kind 1 (port), Opal 2, PciRoot(...))".
void PrintDriveName(UINTN Number, const ConsoleDrive *Drive);
