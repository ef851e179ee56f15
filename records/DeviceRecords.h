// How this platform's storage drivers name a drive: a StorageDeviceRecord of
// one of three kinds. The record layouts are the storage drivers'; every role
// the system needs is reached through the accessors below, so porting to
// another platform's records touches this header and DeviceRecords.cpp only.
#pragma once

#include "platform/BlockIo.h"
#include "platform/PciIo.h"
#include "platform/StorageSecurityCommand.h"
#include "platform/Uefi.h"

struct DriveContext;
struct DriveSecurityProtocol;

enum DeviceKind : UINT32 {
  kDeviceKindPort = 1,        // a drive on a controller port
  kDeviceKindController = 2,  // a controller record with a list of drives
  kDeviceKindDirect = 3,      // a drive with its own device block
};

// Opaque to the system: one of the kind-specific records below.
struct StorageDeviceRecord;

// Kind 1: a drive behind a port (and possibly a port multiplier) of a
// controller that the storage driver describes separately.
struct PortControllerRecord {
  EFI_HANDLE ControllerHandle;
  EFI_PCI_IO_PROTOCOL *PciIo;
};
static_assert(sizeof(PortControllerRecord) == 16 && offsetof(PortControllerRecord, PciIo) == 8,
              "PortControllerRecord is the storage driver's layout");

struct PortDeviceRecord {
  EFI_HANDLE DeviceHandle;
  EFI_STORAGE_SECURITY_COMMAND_PROTOCOL *StorageSecurity;
  EFI_BLOCK_IO_PROTOCOL *BlockIo;
  PortControllerRecord *Controller;
  UINT8 Port;
  UINT8 PortMultiplierPort;
  DriveSecurityProtocol *SecurityInstance;  // written by AttachDevice
  DriveContext *Context;                    // written by bring-up
};
static_assert(offsetof(PortDeviceRecord, StorageSecurity) == 8 && offsetof(PortDeviceRecord, BlockIo) == 16 &&
                  offsetof(PortDeviceRecord, Controller) == 24 && offsetof(PortDeviceRecord, Port) == 32 &&
                  offsetof(PortDeviceRecord, PortMultiplierPort) == 33 &&
                  offsetof(PortDeviceRecord, SecurityInstance) == 40 && offsetof(PortDeviceRecord, Context) == 48 &&
                  sizeof(PortDeviceRecord) == 56,
              "PortDeviceRecord is the storage driver's layout");

// Kind 2: a controller with a doubly linked list of drives; only the first
// drive on the list is used. This record is also the interface of the
// StorageControllerProtocol on the controller's handle.
struct ControllerDeviceEntry {
  LIST_ENTRY Link;
  EFI_HANDLE DeviceHandle;
  EFI_STORAGE_SECURITY_COMMAND_PROTOCOL StorageSecurity;  // embedded
};
static_assert(offsetof(ControllerDeviceEntry, DeviceHandle) == 16 &&
                  offsetof(ControllerDeviceEntry, StorageSecurity) == 24 && sizeof(ControllerDeviceEntry) == 40,
              "ControllerDeviceEntry is the storage driver's layout");

struct ControllerRecord {
  EFI_HANDLE ControllerHandle;
  EFI_PCI_IO_PROTOCOL *PciIo;
  LIST_ENTRY DeviceList;  // of ControllerDeviceEntry.Link
  DriveSecurityProtocol *SecurityInstance;
  DriveContext *Context;
};
static_assert(offsetof(ControllerRecord, PciIo) == 8 && offsetof(ControllerRecord, DeviceList) == 16 &&
                  offsetof(ControllerRecord, SecurityInstance) == 32 && offsetof(ControllerRecord, Context) == 40 &&
                  sizeof(ControllerRecord) == 48,
              "ControllerRecord is the storage driver's layout");

// Kind 3: a drive with its own interface and a device block that the SMM
// handler needs to reach it again.
constexpr UINTN kDeviceBlockSize = 60;

struct DirectDeviceRecord {
  EFI_HANDLE DeviceHandle;
  EFI_STORAGE_SECURITY_COMMAND_PROTOCOL *StorageSecurity;
  EFI_PCI_IO_PROTOCOL *PciIo;
  UINT8 LongTimeout;
  UINT8 DeviceBlock[kDeviceBlockSize];
  DriveSecurityProtocol *SecurityInstance;
  DriveContext *Context;
};
static_assert(offsetof(DirectDeviceRecord, StorageSecurity) == 8 && offsetof(DirectDeviceRecord, PciIo) == 16 &&
                  offsetof(DirectDeviceRecord, LongTimeout) == 24 && offsetof(DirectDeviceRecord, DeviceBlock) == 25 &&
                  offsetof(DirectDeviceRecord, SecurityInstance) == 88 && offsetof(DirectDeviceRecord, Context) == 96 &&
                  sizeof(DirectDeviceRecord) == 104,
              "DirectDeviceRecord is the storage driver's layout");

inline StorageDeviceRecord *AsStorageRecord(VOID *Record) { return (StorageDeviceRecord *)Record; }

BOOLEAN IsValidDeviceKind(UINT32 Kind);

// Role accessors. Each answers "none" (null, 0) for a missing record, an
// invalid kind or a kind-2 record whose device list is empty.
ControllerDeviceEntry *RecordFirstDevice(StorageDeviceRecord *Record, UINT32 Kind);
EFI_HANDLE RecordDriveHandle(StorageDeviceRecord *Record, UINT32 Kind);
EFI_STORAGE_SECURITY_COMMAND_PROTOCOL *RecordSecurityInterface(StorageDeviceRecord *Record, UINT32 Kind);
UINT32 RecordMediaId(StorageDeviceRecord *Record, UINT32 Kind);
EFI_PCI_IO_PROTOCOL *RecordPciIo(StorageDeviceRecord *Record, UINT32 Kind);
UINT8 RecordPort(StorageDeviceRecord *Record, UINT32 Kind);
UINT8 RecordPortMultiplierPort(StorageDeviceRecord *Record, UINT32 Kind);
UINT8 RecordLongTimeout(StorageDeviceRecord *Record, UINT32 Kind);
const UINT8 *RecordDeviceBlock(StorageDeviceRecord *Record, UINT32 Kind);  // kDeviceBlockSize bytes
// Slots the system writes back; null for a missing record or invalid kind.
DriveSecurityProtocol **RecordInstanceSlot(StorageDeviceRecord *Record, UINT32 Kind);
DriveContext **RecordContextSlot(StorageDeviceRecord *Record, UINT32 Kind);

// Context dispatch: EFI_UNSUPPORTED for an invalid kind (before the record
// is looked at), EFI_NOT_FOUND for an empty context slot.
[[nodiscard]] EFI_STATUS ContextDispatch(StorageDeviceRecord *Record, UINT32 Kind, DriveContext **Context);
// Instance dispatch: the context dispatch on the instance's Owner and Kind.
[[nodiscard]] EFI_STATUS InstanceDispatch(const DriveSecurityProtocol *Instance, DriveContext **Context);
