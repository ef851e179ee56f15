// Which simulated drives the storage driver creates: the list in
// \EFI\drivesec\simstorage.cfg next to the driver (sim/drive/DriveList.h
// says how it is written), or, without that file, an Opal 2 drive of kind
// 1, an Opalite of kind 2 and a Pyrite 2 of kind 3. The kind decides on
// which of the machine's real PCI controllers a drive sits.
#pragma once

#include "platform/Uefi.h"
#include "sim/drive/DriveList.h"

struct DrivePlacement {
  const char *Name;         // of its trace lines, "drive 1"
  const CHAR16 *StateName;  // UEFI variable that keeps its state
  // The controller: vendor (0xFFFF any), base class and subclass (0xFF
  // any), and whether it lies behind a bridge (bus other than 0).
  UINT16 VendorId;
  UINT8 BaseClass, SubClass;
  BOOLEAN BehindBridge;
};

// By kind, 1 to 3.
const DrivePlacement *PlacementOf(UINT32 Kind);

// The list from the file on the driver's own device, else the defaults;
// a file that cannot be read as a list is reported on the trace.
void LoadDriveList(EFI_HANDLE ImageHandle, sim::DriveList *List);

// The vendor GUID of the drives' state variables.
extern const EFI_GUID kSimDriveStateGuid;
