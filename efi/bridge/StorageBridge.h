// The storage bridge: a UEFI driver that hands drivesec the drives that the
// firmware's own storage drivers find, for firmware whose storage drivers do
// not call DriveRegistrationProtocol themselves.
//
// Its Driver Binding takes every disk handle that is not a partition and has
// a device path, Block I/O and either EFI_STORAGE_SECURITY_COMMAND_PROTOCOL
// or EFI_SCSI_IO_PROTOCOL. For a SCSI disk without the storage security
// protocol it installs its own instance over SCSI I/O (ScsiSecurity.h). It
// builds the record of the kind the device path calls for (DiskPath.h) and
// registers the drive; a drive that drivesec refuses is let go at once, with
// nothing of it kept. Loaded before drivesec, it keeps the drives it found
// and registers them once DriveRegistrationProtocol appears.
#pragma once

#include "efi/bridge/ScsiSecurity.h"
#include "platform/DriverBinding.h"
#include "records/DeviceRecords.h"
#include "records/DriveSecurityProtocol.h"

// One disk the bridge holds: its handle's storage security protocol is open
// by the bridge from Start to Stop.
struct BridgeDrive {
  BridgeDrive *Next;
  EFI_HANDLE Handle;
  EFI_HANDLE ControllerHandle;  // the PCI function on the disk's path; null when there is none
  UINT32 Kind;
  BOOLEAN OwnSecurity;          // Scsi is installed on Handle
  BOOLEAN Attached;             // drivesec took the drive
  BOOLEAN PublishesController;  // Controller is the StorageControllerProtocol on ControllerHandle
  EFI_STORAGE_SECURITY_COMMAND_PROTOCOL *Security;  // the one on Handle
  ScsiSecurityInstance Scsi;
  // The record of the drive's kind.
  PortControllerRecord PortController;
  PortDeviceRecord Port;
  ControllerRecord Controller;
  ControllerDeviceEntry Entry;  // kind 2: forwards to Security
  DirectDeviceRecord Direct;
};

// The entry point's work once the system table is recorded: installs the
// Driver Binding on the image handle and finds drivesec's registration
// protocol, or arms a notification for it.
EFI_STATUS BridgeEntry(EFI_HANDLE ImageHandle);

EFI_STATUS EFIAPI BridgeSupported(EFI_DRIVER_BINDING_PROTOCOL *This, EFI_HANDLE Controller,
                                  EFI_DEVICE_PATH_PROTOCOL *RemainingDevicePath);
EFI_STATUS EFIAPI BridgeStart(EFI_DRIVER_BINDING_PROTOCOL *This, EFI_HANDLE Controller,
                              EFI_DEVICE_PATH_PROTOCOL *RemainingDevicePath);
EFI_STATUS EFIAPI BridgeStop(EFI_DRIVER_BINDING_PROTOCOL *This, EFI_HANDLE Controller, UINTN NumberOfChildren,
                             EFI_HANDLE *ChildHandleBuffer);

// The drives the bridge holds, newest first.
BridgeDrive *BridgeDrives();
StorageDeviceRecord *BridgeDriveRecord(BridgeDrive *Drive);
