// Which simulated drives the storage driver creates, and on which of the
// machine's real PCI controllers: the security subsystem class, the kind of
// record drivesec is handed, and the PSID printed on the drive's label.
#pragma once

#include "platform/Uefi.h"

struct SimDriveSetting {
  const char *Name;         // of its trace lines, "drive 1"
  const CHAR16 *StateName;  // UEFI variable that keeps its state
  UINT8 Ssc;                // sim::ModelSsc
  UINT32 Kind;              // DeviceKind
  const char *Psid;         // 32 characters
  // The controller it sits on: vendor (0xFFFF any), base class and subclass
  // (0xFF any), and whether it lies behind a bridge (bus other than 0).
  UINT16 VendorId;
  UINT8 BaseClass, SubClass;
  BOOLEAN BehindBridge;
};

constexpr UINTN kSimDriveCount = 3;
extern const SimDriveSetting kSimDriveSettings[kSimDriveCount];

// The vendor GUID of the drives' state variables.
extern const EFI_GUID kSimDriveStateGuid;
