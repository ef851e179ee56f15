#include "efi/bridge/StorageBridge.h"

#include "efi/bridge/DiskPath.h"
#include "firmware/Guids.h"
#include "platform/Firmware.h"
#include "platform/Guids.h"

namespace {

struct BridgeState {
  EFI_DRIVER_BINDING_PROTOCOL Binding;
  DriveRegistrationProtocol *Registration;
  EFI_EVENT RegistrationEvent;  // waits for DriveRegistrationProtocol
  VOID *RegistrationKey;
  EFI_EVENT AttachEvent;  // registers the waiting drives
  BridgeDrive *Drives;
};

BridgeState gBridge;

// What Supported and Start find on a handle.
struct DiskHandle {
  EFI_DEVICE_PATH_PROTOCOL *Path;
  EFI_BLOCK_IO_PROTOCOL *BlockIo;
  EFI_STORAGE_SECURITY_COMMAND_PROTOCOL *Security;  // null: the SCSI I/O below carries it
  EFI_SCSI_IO_PROTOCOL *ScsiIo;
  DiskPathInfo Info;
};

BridgeDrive *FindDrive(EFI_HANDLE Handle) {
  for (BridgeDrive *D = gBridge.Drives; D != nullptr; D = D->Next) {
    if (D->Handle == Handle) {
      return D;
    }
  }
  return nullptr;
}

void Unlink(BridgeDrive *Drive) {
  for (BridgeDrive **Link = &gBridge.Drives; *Link != nullptr; Link = &(*Link)->Next) {
    if (*Link == Drive) {
      *Link = Drive->Next;
      return;
    }
  }
}

EFI_STATUS Probe(EFI_HANDLE Handle, DiskHandle *Disk) {
  ZeroMem(Disk, sizeof(*Disk));
  if (EFI_ERROR(gBS->HandleProtocol(Handle, &gEfiDevicePathProtocolGuid, (VOID **)&Disk->Path)) ||
      EFI_ERROR(gBS->HandleProtocol(Handle, &gEfiBlockIoProtocolGuid, (VOID **)&Disk->BlockIo)) ||
      Disk->Path == nullptr || Disk->BlockIo == nullptr || Disk->BlockIo->Media == nullptr ||
      Disk->BlockIo->Media->LogicalPartition) {
    return EFI_UNSUPPORTED;
  }
  if (EFI_ERROR(ClassifyDiskPath(Disk->Path, &Disk->Info)) || Disk->Info.Partition) {
    return EFI_UNSUPPORTED;
  }
  if (FindDrive(Handle) != nullptr) {
    return EFI_ALREADY_STARTED;
  }
  // A drive some other storage driver registered is that driver's.
  if (!EFI_ERROR(gBS->OpenProtocol(Handle, &gDriveSecurityProtocolGuid, nullptr, nullptr, nullptr,
                                   EFI_OPEN_PROTOCOL_TEST_PROTOCOL))) {
    return EFI_UNSUPPORTED;
  }
  if (!EFI_ERROR(gBS->HandleProtocol(Handle, &gEfiStorageSecurityCommandProtocolGuid, (VOID **)&Disk->Security)) &&
      Disk->Security != nullptr) {
    return EFI_SUCCESS;
  }
  Disk->Security = nullptr;
  if (!EFI_ERROR(gBS->HandleProtocol(Handle, &kEfiScsiIoProtocolGuid, (VOID **)&Disk->ScsiIo)) &&
      Disk->ScsiIo != nullptr) {
    return EFI_SUCCESS;
  }
  return EFI_UNSUPPORTED;
}

EFI_STATUS EFIAPI ForwardReceive(EFI_STORAGE_SECURITY_COMMAND_PROTOCOL *This, UINT32 MediaId, UINT64 Timeout,
                                 UINT8 ProtocolId, UINT16 SpecificData, UINTN BufferSize, VOID *Buffer,
                                 UINTN *TransferSize);
EFI_STATUS EFIAPI ForwardSend(EFI_STORAGE_SECURITY_COMMAND_PROTOCOL *This, UINT32 MediaId, UINT64 Timeout,
                              UINT8 ProtocolId, UINT16 SpecificData, UINTN BufferSize, VOID *Buffer);

// A kind-2 record embeds the interface; it forwards to the handle's.
BridgeDrive *DriveOfEntry(EFI_STORAGE_SECURITY_COMMAND_PROTOCOL *This) {
  return (BridgeDrive *)((UINT8 *)This - offsetof(ControllerDeviceEntry, StorageSecurity) -
                         offsetof(BridgeDrive, Entry));
}

EFI_STATUS EFIAPI ForwardReceive(EFI_STORAGE_SECURITY_COMMAND_PROTOCOL *This, UINT32 MediaId, UINT64 Timeout,
                                 UINT8 ProtocolId, UINT16 SpecificData, UINTN BufferSize, VOID *Buffer,
                                 UINTN *TransferSize) {
  EFI_STORAGE_SECURITY_COMMAND_PROTOCOL *Target = DriveOfEntry(This)->Security;
  return Target->ReceiveData(Target, MediaId, Timeout, ProtocolId, SpecificData, BufferSize, Buffer, TransferSize);
}

EFI_STATUS EFIAPI ForwardSend(EFI_STORAGE_SECURITY_COMMAND_PROTOCOL *This, UINT32 MediaId, UINT64 Timeout,
                              UINT8 ProtocolId, UINT16 SpecificData, UINTN BufferSize, VOID *Buffer) {
  EFI_STORAGE_SECURITY_COMMAND_PROTOCOL *Target = DriveOfEntry(This)->Security;
  return Target->SendData(Target, MediaId, Timeout, ProtocolId, SpecificData, BufferSize, Buffer);
}

void FillRecord(BridgeDrive *D, const DiskHandle *Disk, EFI_PCI_IO_PROTOCOL *PciIo) {
  switch (D->Kind) {
    case kDeviceKindPort:
      D->PortController.ControllerHandle = D->ControllerHandle;
      D->PortController.PciIo = PciIo;
      D->Port.DeviceHandle = D->Handle;
      D->Port.StorageSecurity = D->Security;
      D->Port.BlockIo = Disk->BlockIo;
      D->Port.Controller = &D->PortController;
      D->Port.Port = Disk->Info.Port;
      D->Port.PortMultiplierPort = Disk->Info.PortMultiplierPort;
      break;
    case kDeviceKindController:
      D->Controller.ControllerHandle = D->ControllerHandle;
      D->Controller.PciIo = PciIo;
      D->Controller.DeviceList.ForwardLink = &D->Entry.Link;
      D->Controller.DeviceList.BackLink = &D->Entry.Link;
      D->Entry.Link.ForwardLink = &D->Controller.DeviceList;
      D->Entry.Link.BackLink = &D->Controller.DeviceList;
      D->Entry.DeviceHandle = D->Handle;
      D->Entry.StorageSecurity.ReceiveData = ForwardReceive;
      D->Entry.StorageSecurity.SendData = ForwardSend;
      break;
    default:
      D->Direct.DeviceHandle = D->Handle;
      D->Direct.StorageSecurity = D->Security;
      D->Direct.PciIo = PciIo;
      D->Direct.LongTimeout = Disk->Info.LongTimeout;
      CopyBytes(D->Direct.DeviceBlock, Disk->Info.DeviceBlock, kDeviceBlockSize);
      break;
  }
}

// The ReadyToBoot capture finds a namespace's controller through the
// StorageControllerProtocol on the controller's handle; a handle carries one
// record, so a controller's further namespaces go without it.
void PublishController(BridgeDrive *D) {
  if (D->Kind != kDeviceKindController || D->ControllerHandle == nullptr || D->PublishesController) {
    return;
  }
  if (!EFI_ERROR(gBS->OpenProtocol(D->ControllerHandle, &gStorageControllerProtocolGuid, nullptr, nullptr, nullptr,
                                   EFI_OPEN_PROTOCOL_TEST_PROTOCOL))) {
    return;
  }
  EFI_HANDLE Handle = D->ControllerHandle;
  if (!EFI_ERROR(gBS->InstallProtocolInterface(&Handle, &gStorageControllerProtocolGuid, EFI_NATIVE_INTERFACE,
                                               &D->Controller))) {
    D->PublishesController = TRUE;
  }
}

// Lets go of an unlinked drive: the controller record goes to another of the
// controller's namespaces, the storage security protocol is closed (and the
// bridge's own taken off the handle), the memory freed. Memory that an
// installed interface still points into (the firmware refused to uninstall
// it) is never freed.
void Release(BridgeDrive *D) {
  BOOLEAN StillInstalled = FALSE;
  if (D->PublishesController) {
    if (EFI_ERROR(gBS->UninstallProtocolInterface(D->ControllerHandle, &gStorageControllerProtocolGuid,
                                                  &D->Controller))) {
      StillInstalled = TRUE;
    } else {
      D->PublishesController = FALSE;
      for (BridgeDrive *Other = gBridge.Drives; Other != nullptr; Other = Other->Next) {
        if (Other->Attached && Other->ControllerHandle == D->ControllerHandle) {
          PublishController(Other);
          break;
        }
      }
    }
  }
  (void)gBS->CloseProtocol(D->Handle, &gEfiStorageSecurityCommandProtocolGuid, gBridge.Binding.DriverBindingHandle,
                           D->Handle);
  if (D->OwnSecurity &&
      EFI_ERROR(gBS->UninstallProtocolInterface(D->Handle, &gEfiStorageSecurityCommandProtocolGuid, &D->Scsi.Protocol))) {
    StillInstalled = TRUE;
  }
  if (StillInstalled) {
    return;
  }
  ZeroMem(D, sizeof(*D));
  (void)gBS->FreePool(D);  // nothing useful can be done if the pool refuses
}

// drivesec answers with the status of its last step (the hand-off to SMM,
// say) also when it took the drive: what counts is whether the handle now
// carries the drive's DriveSecurityProtocol. A drive it did not take is let
// go.
EFI_STATUS AttachDrive(BridgeDrive *D) {
  StorageDeviceRecord *Record = BridgeDriveRecord(D);
  EFI_STATUS Status = gBridge.Registration->AttachDevice(Record, D->Kind);
  DriveSecurityProtocol *Installed = nullptr;
  DriveSecurityProtocol **Slot = RecordInstanceSlot(Record, D->Kind);
  if (!EFI_ERROR(gBS->HandleProtocol(D->Handle, &gDriveSecurityProtocolGuid, (VOID **)&Installed)) &&
      Installed != nullptr && Slot != nullptr && *Slot == Installed) {
    D->Attached = TRUE;
    PublishController(D);
    return EFI_SUCCESS;
  }
  Unlink(D);
  Release(D);
  return EFI_ERROR(Status) ? Status : EFI_UNSUPPORTED;
}

VOID EFIAPI AttachWaitingDrives(EFI_EVENT Event, VOID *Context) {
  (void)gBS->CloseEvent(Event);
  gBridge.AttachEvent = nullptr;
  BridgeDrive *Next = nullptr;
  for (BridgeDrive *D = gBridge.Drives; D != nullptr; D = Next) {
    Next = D->Next;
    if (!D->Attached) {
      (void)AttachDrive(D);  // a refused drive is let go
    }
  }
}

// Runs inside drivesec's installation of the protocol, before its entry point
// has set up the rest (the SMM buffers): the waiting drives are registered
// from a timer event, on the next tick.
VOID EFIAPI RegistrationAppeared(EFI_EVENT Event, VOID *Context) {
  DriveRegistrationProtocol *Registration = nullptr;
  if (gBridge.Registration != nullptr ||
      EFI_ERROR(gBS->LocateProtocol(&gDriveRegistrationProtocolGuid, nullptr, (VOID **)&Registration)) ||
      Registration == nullptr) {
    return;
  }
  gBridge.Registration = Registration;
  (void)gBS->CloseEvent(Event);
  gBridge.RegistrationEvent = nullptr;
  if (gBridge.Drives == nullptr) {
    return;
  }
  EFI_EVENT Timer = nullptr;
  if (!EFI_ERROR(gBS->CreateEvent(EVT_TIMER | EVT_NOTIFY_SIGNAL, TPL_CALLBACK, AttachWaitingDrives, nullptr, &Timer))) {
    if (!EFI_ERROR(gBS->SetTimer(Timer, TimerRelative, 0))) {
      gBridge.AttachEvent = Timer;
      return;
    }
    (void)gBS->CloseEvent(Timer);
  }
  AttachWaitingDrives(nullptr, nullptr);  // no timer: now rather than never
}

}  // namespace

BridgeDrive *BridgeDrives() { return gBridge.Drives; }

StorageDeviceRecord *BridgeDriveRecord(BridgeDrive *Drive) {
  switch (Drive->Kind) {
    case kDeviceKindPort:
      return AsStorageRecord(&Drive->Port);
    case kDeviceKindController:
      return AsStorageRecord(&Drive->Controller);
    default:
      return AsStorageRecord(&Drive->Direct);
  }
}

EFI_STATUS BridgeEntry(EFI_HANDLE ImageHandle) {
  ZeroMem(&gBridge, sizeof(gBridge));
  EFI_STATUS Status =
      gBS->LocateProtocol(&gDriveRegistrationProtocolGuid, nullptr, (VOID **)&gBridge.Registration);
  if (EFI_ERROR(Status)) {
    gBridge.Registration = nullptr;
    Status = gBS->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, RegistrationAppeared, nullptr,
                              &gBridge.RegistrationEvent);
    if (EFI_ERROR(Status)) {
      return Status;
    }
    Status = gBS->RegisterProtocolNotify(&gDriveRegistrationProtocolGuid, gBridge.RegistrationEvent,
                                         &gBridge.RegistrationKey);
    if (EFI_ERROR(Status)) {
      (void)gBS->CloseEvent(gBridge.RegistrationEvent);
      return Status;
    }
  }
  gBridge.Binding.Supported = BridgeSupported;
  gBridge.Binding.Start = BridgeStart;
  gBridge.Binding.Stop = BridgeStop;
  gBridge.Binding.Version = 0x10;
  gBridge.Binding.ImageHandle = ImageHandle;
  gBridge.Binding.DriverBindingHandle = ImageHandle;
  EFI_HANDLE Handle = ImageHandle;
  Status = gBS->InstallProtocolInterface(&Handle, &kEfiDriverBindingProtocolGuid, EFI_NATIVE_INTERFACE,
                                         &gBridge.Binding);
  if (EFI_ERROR(Status) && gBridge.RegistrationEvent != nullptr) {
    (void)gBS->CloseEvent(gBridge.RegistrationEvent);  // the image is unloaded: nothing may call into it
  }
  return Status;
}

EFI_STATUS EFIAPI BridgeSupported(EFI_DRIVER_BINDING_PROTOCOL *This, EFI_HANDLE Controller,
                                  EFI_DEVICE_PATH_PROTOCOL *RemainingDevicePath) {
  DiskHandle Disk;
  EFI_STATUS Status = Probe(Controller, &Disk);
  if (EFI_ERROR(Status) || Disk.Security == nullptr) {
    return Status;
  }
  // Another driver holding the protocol keeps the drive.
  VOID *Interface = nullptr;
  Status = gBS->OpenProtocol(Controller, &gEfiStorageSecurityCommandProtocolGuid, &Interface,
                             This->DriverBindingHandle, Controller, EFI_OPEN_PROTOCOL_BY_DRIVER);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  (void)gBS->CloseProtocol(Controller, &gEfiStorageSecurityCommandProtocolGuid, This->DriverBindingHandle,
                           Controller);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI BridgeStart(EFI_DRIVER_BINDING_PROTOCOL *This, EFI_HANDLE Controller,
                              EFI_DEVICE_PATH_PROTOCOL *RemainingDevicePath) {
  DiskHandle Disk;
  EFI_STATUS Status = Probe(Controller, &Disk);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  BridgeDrive *D = nullptr;
  Status = AllocateBootPool(sizeof(BridgeDrive), (VOID **)&D);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  ZeroMem(D, sizeof(*D));
  D->Handle = Controller;
  D->Kind = Disk.Info.Kind;
  if (Disk.Security == nullptr) {
    InitScsiSecurity(&D->Scsi, Disk.ScsiIo, Disk.BlockIo);
    EFI_HANDLE Handle = Controller;
    Status = gBS->InstallProtocolInterface(&Handle, &gEfiStorageSecurityCommandProtocolGuid, EFI_NATIVE_INTERFACE,
                                           &D->Scsi.Protocol);
    if (EFI_ERROR(Status)) {
      (void)gBS->FreePool(D);
      return Status;
    }
    D->OwnSecurity = TRUE;
  }
  Status = gBS->OpenProtocol(Controller, &gEfiStorageSecurityCommandProtocolGuid, (VOID **)&D->Security,
                             This->DriverBindingHandle, Controller, EFI_OPEN_PROTOCOL_BY_DRIVER);
  if (EFI_ERROR(Status)) {
    if (D->OwnSecurity) {
      (void)gBS->UninstallProtocolInterface(Controller, &gEfiStorageSecurityCommandProtocolGuid, &D->Scsi.Protocol);
    }
    (void)gBS->FreePool(D);
    return Status;
  }
  // The controller is the PCI function on the disk's path; a disk without
  // one still gets a record, without a PCI location for SMM.
  EFI_DEVICE_PATH_PROTOCOL *Remaining = Disk.Path;
  EFI_PCI_IO_PROTOCOL *PciIo = nullptr;
  if (EFI_ERROR(gBS->LocateDevicePath(&gEfiPciIoProtocolGuid, &Remaining, &D->ControllerHandle)) ||
      EFI_ERROR(gBS->HandleProtocol(D->ControllerHandle, &gEfiPciIoProtocolGuid, (VOID **)&PciIo))) {
    D->ControllerHandle = nullptr;
    PciIo = nullptr;
  }
  FillRecord(D, &Disk, PciIo);
  D->Next = gBridge.Drives;
  gBridge.Drives = D;
  if (gBridge.Registration == nullptr) {
    return EFI_SUCCESS;  // registered when drivesec arrives
  }
  return AttachDrive(D);
}

EFI_STATUS EFIAPI BridgeStop(EFI_DRIVER_BINDING_PROTOCOL *This, EFI_HANDLE Controller, UINTN NumberOfChildren,
                             EFI_HANDLE *ChildHandleBuffer) {
  BridgeDrive *D = FindDrive(Controller);
  if (D == nullptr) {
    return EFI_DEVICE_ERROR;
  }
  if (D->Attached) {
    EFI_STATUS Status = gBridge.Registration->DetachDevice(BridgeDriveRecord(D), D->Kind);
    if (EFI_ERROR(Status)) {
      return Status;  // the drive's protocols are still installed: everything stays
    }
    D->Attached = FALSE;
  }
  Unlink(D);
  Release(D);
  return EFI_SUCCESS;
}
