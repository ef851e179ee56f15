/*
 * Turns a storage driver's record and its kind into the handles, interfaces and slots the system
 * works with. The record carries no tag that is checked here, so each accessor trusts the caller's
 * Kind to choose the layout; a valid but wrong kind reads other fields. Returned pointers lead
 * into the driver's records or to objects they name, with no copies and no transfer of ownership.
 * Dispatch goes from an instance to its Owner and Kind, then to the record's context slot, which
 * must have been filled beforehand.
 */
#include "records/DeviceRecords.h"

#include "records/DriveSecurityProtocol.h"

namespace {

// These casts check nothing; call them once Kind has been matched and Record is known not to be
// null.
PortDeviceRecord *AsPort(StorageDeviceRecord *Record) { return (PortDeviceRecord *)Record; }
ControllerRecord *AsController(StorageDeviceRecord *Record) { return (ControllerRecord *)Record; }
DirectDeviceRecord *AsDirect(StorageDeviceRecord *Record) { return (DirectDeviceRecord *)Record; }

}  // namespace

BOOLEAN IsValidDeviceKind(UINT32 Kind) {
  return Kind == kDeviceKindPort || Kind == kDeviceKindController || Kind == kDeviceKindDirect;
}

// The kind is tested before the cast, so a record of another kind is never read as a controller.
ControllerDeviceEntry *RecordFirstDevice(StorageDeviceRecord *Record, UINT32 Kind) {
  if (Kind != kDeviceKindController || Record == nullptr) {
    return nullptr;
  }
  LIST_ENTRY *Head = &AsController(Record)->DeviceList;
  LIST_ENTRY *First = Head->ForwardLink;
  // A list that was never initialised (null) is as empty as one that points back at its head.
  if (First == nullptr || First == Head) {
    return nullptr;
  }
  // Steps back from the embedded link to its entry. Link is at offset 0 today, but the subtraction
  // keeps this right if it moves.
  return (ControllerDeviceEntry *)((UINT8 *)First - offsetof(ControllerDeviceEntry, Link));
}

EFI_HANDLE RecordDriveHandle(StorageDeviceRecord *Record, UINT32 Kind) {
  if (Record == nullptr) {
    return nullptr;
  }
  switch (Kind) {
    case kDeviceKindPort:
      return AsPort(Record)->DeviceHandle;
    case kDeviceKindController: {
      ControllerDeviceEntry *First = RecordFirstDevice(Record, Kind);
      // An empty list and an entry whose handle is null give the same answer.
      return First != nullptr ? First->DeviceHandle : nullptr;
    }
    case kDeviceKindDirect:
      return AsDirect(Record)->DeviceHandle;
    default:
      return nullptr;
  }
}

EFI_STORAGE_SECURITY_COMMAND_PROTOCOL *RecordSecurityInterface(StorageDeviceRecord *Record, UINT32 Kind) {
  if (Record == nullptr) {
    return nullptr;
  }
  switch (Kind) {
    case kDeviceKindPort:
      return AsPort(Record)->StorageSecurity;
    case kDeviceKindController: {
      ControllerDeviceEntry *First = RecordFirstDevice(Record, Kind);
      // The interface is embedded in the entry, so this is an address inside it and lasts no
      // longer than the entry. The other two kinds store a pointer instead.
      return First != nullptr ? &First->StorageSecurity : nullptr;
    }
    case kDeviceKindDirect:
      return AsDirect(Record)->StorageSecurity;
    default:
      return nullptr;
  }
}

UINT32 RecordMediaId(StorageDeviceRecord *Record, UINT32 Kind) {
  // Kinds 2 and 3 have no block I/O pointer in their records, so they report 0.
  if (Record == nullptr || Kind != kDeviceKindPort) {
    return 0;
  }
  EFI_BLOCK_IO_PROTOCOL *BlockIo = AsPort(Record)->BlockIo;
  if (BlockIo == nullptr || BlockIo->Media == nullptr) {
    return 0;
  }
  // Read afresh on each call. A medium whose id is 0 looks the same as the fallback.
  return BlockIo->Media->MediaId;
}

EFI_PCI_IO_PROTOCOL *RecordPciIo(StorageDeviceRecord *Record, UINT32 Kind) {
  if (Record == nullptr) {
    return nullptr;
  }
  switch (Kind) {
    case kDeviceKindPort: {
      // A port record has no PCI interface of its own; it is reached through the controller
      // record, which may be absent.
      PortControllerRecord *Controller = AsPort(Record)->Controller;
      return Controller != nullptr ? Controller->PciIo : nullptr;
    }
    case kDeviceKindController:
      return AsController(Record)->PciIo;
    case kDeviceKindDirect:
      return AsDirect(Record)->PciIo;
    default:
      return nullptr;
  }
}

UINT8 RecordPort(StorageDeviceRecord *Record, UINT32 Kind) {
  // Zero doubles as "none", so a caller that must tell it from port 0 has to check the kind
  // itself.
  return Record != nullptr && Kind == kDeviceKindPort ? AsPort(Record)->Port : 0;
}

UINT8 RecordPortMultiplierPort(StorageDeviceRecord *Record, UINT32 Kind) {
  return Record != nullptr && Kind == kDeviceKindPort ? AsPort(Record)->PortMultiplierPort : 0;
}

UINT8 RecordLongTimeout(StorageDeviceRecord *Record, UINT32 Kind) {
  // Other kinds have no such field and report 0.
  return Record != nullptr && Kind == kDeviceKindDirect ? AsDirect(Record)->LongTimeout : 0;
}

const UINT8 *RecordDeviceBlock(StorageDeviceRecord *Record, UINT32 Kind) {
  // Points into the record itself, so later changes to the block are visible and the pointer must
  // not outlive the record.
  return Record != nullptr && Kind == kDeviceKindDirect ? AsDirect(Record)->DeviceBlock : nullptr;
}

// Returns the slot's address rather than its content, so the caller can fill or clear it. A
// non-null result says that the slot exists, not that it holds an instance.
DriveSecurityProtocol **RecordInstanceSlot(StorageDeviceRecord *Record, UINT32 Kind) {
  if (Record == nullptr) {
    return nullptr;
  }
  switch (Kind) {
    case kDeviceKindPort:
      return &AsPort(Record)->SecurityInstance;
    case kDeviceKindController:
      return &AsController(Record)->SecurityInstance;
    case kDeviceKindDirect:
      return &AsDirect(Record)->SecurityInstance;
    default:
      return nullptr;
  }
}

// Works like RecordInstanceSlot; ContextDispatch below has to test both the slot and its content.
DriveContext **RecordContextSlot(StorageDeviceRecord *Record, UINT32 Kind) {
  if (Record == nullptr) {
    return nullptr;
  }
  switch (Kind) {
    case kDeviceKindPort:
      return &AsPort(Record)->Context;
    case kDeviceKindController:
      return &AsController(Record)->Context;
    case kDeviceKindDirect:
      return &AsDirect(Record)->Context;
    default:
      return nullptr;
  }
}

// Once Context itself is known to be usable it is cleared, so every later failure leaves null
// there.
EFI_STATUS ContextDispatch(StorageDeviceRecord *Record, UINT32 Kind, DriveContext **Context) {
  if (Context == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  *Context = nullptr;
  // Without this test an invalid kind would get a null slot and be reported as EFI_NOT_FOUND.
  if (!IsValidDeviceKind(Kind)) {
    return EFI_UNSUPPORTED;
  }
  DriveContext **Slot = RecordContextSlot(Record, Kind);
  // A null record with a valid kind also ends here, because RecordContextSlot returns null for it.
  if (Slot == nullptr || *Slot == nullptr) {
    return EFI_NOT_FOUND;
  }
  *Context = *Slot;
  return EFI_SUCCESS;
}

EFI_STATUS InstanceDispatch(const DriveSecurityProtocol *Instance, DriveContext **Context) {
  if (Instance == nullptr) {
    // Context is tested here because this path returns before ContextDispatch could do so.
    if (Context != nullptr) {
      *Context = nullptr;
    }
    return EFI_INVALID_PARAMETER;
  }
  // Owner may be null: with a valid kind that gives EFI_NOT_FOUND.
  return ContextDispatch(Instance->Owner, Instance->Kind, Context);
}
