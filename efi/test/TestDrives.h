// The drives the in-firmware test hands to drivesec, one per record kind,
// with the storage driver's records that name them.
#pragma once

#include "efi/test/PciDevices.h"
#include "efi/test/SimStorage.h"
#include "efi/test/SmmStandIn.h"
#include "records/DeviceRecords.h"
#include "records/DriveSecurityProtocol.h"

struct TestDrive {
  const char *Name;  // subject of its check lines
  UINT32 Kind;
  SimDisk *Disk;
  PciDevice Pci;  // the controller whose location SMM is told
  PortControllerRecord PortController;
  PortDeviceRecord Port;
  ControllerRecord Controller;
  DirectDeviceRecord Direct;
  DriveSecurityProtocol *Security;  // as found on the drive handle
  PsidRevertProtocol *Psid;
  CHAR8 AdminPassword[33];  // zero past the NUL: Unlock's buffer is 32 bytes or more
  CHAR8 UserPassword[33];
};

StorageDeviceRecord *RecordOf(TestDrive *Drive);

// Copies Text, at most 32 characters, and a NUL into a password slot.
void CopyText(CHAR8 *Destination, const char *Text);

// Fills the kind-1 records of a drive whose disk is made: the drive at Port,
// behind PortMultiplierPort, of Controller.
void UsePortRecords(TestDrive *Drive, const PciDevice &Controller, UINT16 Port, UINT16 PortMultiplierPort);

// Finds both per-drive protocols on the drive's handle; FALSE when either is missing.
BOOLEAN FindDriveProtocols(TestDrive *Drive);

// What the whole run shares.
struct TestBench {
  SmmStandIn *Smm;  // the stand-in, or the tap on the firmware's protocol
  EFI_STATUS SmmAnswer;  // what Communicate answers every message of drivesec
  DriveRegistrationProtocol *Registration;
  UINT16 PmTimerPort;  // from the FADT
};
extern TestBench gBench;
