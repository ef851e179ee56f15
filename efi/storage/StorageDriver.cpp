// The simulated platform storage driver, as a UEFI boot-service driver of
// its own. When the firmware connects a PCI controller that a listed drive
// (efi/storage/StorageConfig.h) sits on, it creates the drive there: a drive model behind an
// EFI_STORAGE_SECURITY_COMMAND_PROTOCOL, a Block I/O that refuses transfers
// while the drive is locked, and a device path below the controller's. The
// drive's state comes back from its UEFI variable as after a power cycle,
// and goes there again after every command that changes it. Then the drive
// is handed to drivesec through DriveRegistrationProtocol. The decoded
// drive traffic goes to QEMU's debug console port, off the person's screen.
#include "efi/storage/DriveState.h"
#include "efi/storage/StorageConfig.h"
#include "efi/test/Console.h"
#include "efi/test/PciDevices.h"
#include "efi/test/SimStorage.h"
#include "efi/test/TestGuids.h"
#include "firmware/DevicePathOps.h"
#include "records/DriveSecurityProtocol.h"
#include "platform/DriverBinding.h"
#include "platform/Firmware.h"
#include "platform/Guids.h"

namespace {

constexpr UINT16 kTracePort = 0x402;
constexpr UINT8 kSataPort = 3;

struct PlacedDrive {
  const sim::DriveListEntry *Setting;  // null: no drive listed for this slot
  const DrivePlacement *Place;
  SimDisk *Disk;
  StoredDriveState State;
  PortControllerRecord PortController;
  PortDeviceRecord Port;
  ControllerRecord Controller;
  DirectDeviceRecord Direct;
  EFI_DEVICE_PATH_PROTOCOL *Path;
};

sim::DriveList gList;
PlacedDrive gDrives[sim::kDriveListMax];
EFI_DRIVER_BINDING_PROTOCOL gBinding;

// Lines the person must read go to the console as well as to the trace.
void Say(const char *Text) {
  Print(Text);
  ConsoleInit(gST);
  ConsoleToPort(0);
  Print(Text);
  ConsoleToPort(kTracePort);
}

void SayName(const CHAR16 *Name) {
  char Narrow[32];
  UINTN N = 0;
  for (; Name[N] != 0 && N + 1 < sizeof(Narrow); N++) Narrow[N] = (char)Name[N];
  Narrow[N] = 0;
  Say(Narrow);
}

// What became of a drive's saved state, said on the console when it was
// anything but the state coming back, with what to do about it.
void ReportState(const PlacedDrive *D, DriveStateLoad Load, sim::StateImageProblem Problem) {
  if (Load == kStateRestored || Load == kStateFirst) return;
  Say("simulated storage: ");
  Say(D->Place->Name);
  Say(": its saved state, variable ");
  SayName(D->Place->StateName);
  if (Load == kStateResetAsked) {
    Say(", held \"factory\": the drive starts again in its factory state, as asked.\n");
    return;
  }
  switch (Load) {
    case kStateMissing: Say(", is gone, though this variable store held it before"); break;
    case kStateWrongAttributes:
      Say(", has attributes other than non-volatile with boot-service access only, so it is not the drive's");
      break;
    default:
      Say(", cannot be trusted: ");
      Say(sim::StateImageProblemText(Problem));
      break;
  }
  Say(".\n  The drive is left out at this boot, so that nothing reads, unlocks or erases it by mistake, and\n");
  Say(Load == kStateMissing ? "  nothing is written in its place." : "  the variable is kept as it is.");
  Say(" To start the drive again in its factory state (its passwords and data gone),\n"
      "  type at the shell, then reset:\n    ");
  if (Load == kStateWrongAttributes) {
    Say("dmpstore -d ");
    SayName(D->Place->StateName);
    Say(" -guid 5D3B7C20-8E41-4F6A-9B0D-27C461E35A18\n    ");
  }
  Say("setvar ");
  SayName(D->Place->StateName);
  Say(" -guid 5D3B7C20-8E41-4F6A-9B0D-27C461E35A18 -nv -bs =\"factory\"\n");
}

PlacedDrive *DriveOf(EFI_STORAGE_SECURITY_COMMAND_PROTOCOL *This) {
  for (PlacedDrive &D : gDrives) {
    if (D.Disk != nullptr && (This == &D.Disk->Security.Protocol || This == &D.Disk->Entry.StorageSecurity)) {
      return &D;
    }
  }
  return nullptr;
}

void AfterCommand(PlacedDrive *D) {
  EFI_STATUS Status = SaveDriveState(D->Disk->Model, &D->State, (UINT8)(D - gDrives));
  ShowSimDiskTrace(D->Disk);
  if (EFI_ERROR(Status)) {
    Print("  ");
    Print(D->Disk->Name);
    Print("| state not saved: status ");
    PrintHex(Status);
    Print("\n");
  }
}

EFI_STATUS EFIAPI StoredReceive(EFI_STORAGE_SECURITY_COMMAND_PROTOCOL *This, UINT32 MediaId, UINT64 Timeout,
                                UINT8 ProtocolId, UINT16 SpecificData, UINTN BufferSize, VOID *Buffer,
                                UINTN *TransferSize) {
  PlacedDrive *D = DriveOf(This);
  if (D == nullptr) return EFI_INVALID_PARAMETER;
  EFI_STATUS Status = sim::ModelReceive(D->Disk->Model, MediaId, Timeout, ProtocolId, SpecificData, BufferSize,
                                        Buffer, TransferSize);
  AfterCommand(D);
  return Status;
}

EFI_STATUS EFIAPI StoredSend(EFI_STORAGE_SECURITY_COMMAND_PROTOCOL *This, UINT32 MediaId, UINT64 Timeout,
                             UINT8 ProtocolId, UINT16 SpecificData, UINTN BufferSize, VOID *Buffer) {
  PlacedDrive *D = DriveOf(This);
  if (D == nullptr) return EFI_INVALID_PARAMETER;
  EFI_STATUS Status =
      sim::ModelSend(D->Disk->Model, MediaId, Timeout, ProtocolId, SpecificData, BufferSize, Buffer);
  AfterCommand(D);
  return Status;
}

// The listed drive, not yet created, that sits on this controller.
PlacedDrive *PendingFor(EFI_HANDLE Controller, PciDevice *Device) {
  if (!DescribePciDevice(Controller, Device)) return nullptr;
  for (PlacedDrive &D : gDrives) {
    const DrivePlacement *P = D.Place;
    if (D.Setting != nullptr && D.Disk == nullptr &&
        PciDeviceMatches(Device, P->VendorId, P->BaseClass, P->SubClass, P->BehindBridge)) {
      return &D;
    }
  }
  return nullptr;
}

// The drive's node below its controller: a SATA port for kind 1, an NVMe
// namespace for kind 2, a SCSI target for kind 3.
EFI_DEVICE_PATH_PROTOCOL *DrivePath(EFI_HANDLE Controller, UINT32 Kind) {
  EFI_DEVICE_PATH_PROTOCOL *Parent = nullptr;
  if (EFI_ERROR(gBS->HandleProtocol(Controller, &gEfiDevicePathProtocolGuid, (VOID **)&Parent))) return nullptr;
  UINT8 Node[16] = {MESSAGING_DEVICE_PATH};
  if (Kind == kDeviceKindPort) {
    UINT8 Sata[10] = {MESSAGING_DEVICE_PATH, 0x12, 10, 0, kSataPort, 0, 0xFF, 0xFF, 0, 0};
    CopyBytes(Node, Sata, sizeof(Sata));
  } else if (Kind == kDeviceKindController) {
    UINT8 Nvme[16] = {MESSAGING_DEVICE_PATH, 0x17, 16, 0, 1, 0, 0, 0};
    CopyBytes(Node, Nvme, sizeof(Nvme));
  } else {
    UINT8 Scsi[8] = {MESSAGING_DEVICE_PATH, 0x02, 8, 0, 0, 0, 0, 0};
    CopyBytes(Node, Scsi, sizeof(Scsi));
  }
  return AppendPathNode(Parent, (const EFI_DEVICE_PATH_PROTOCOL *)Node);
}

StorageDeviceRecord *RecordOf(PlacedDrive *D) {
  switch (D->Setting->Kind) {
    case kDeviceKindPort: return AsStorageRecord(&D->Port);
    case kDeviceKindController: return AsStorageRecord(&D->Controller);
    default: return AsStorageRecord(&D->Direct);
  }
}

void FillRecord(PlacedDrive *D, const PciDevice *Pci) {
  SimDisk *Disk = D->Disk;
  switch (D->Setting->Kind) {
    case kDeviceKindPort:
      D->PortController.ControllerHandle = Pci->Handle;
      D->PortController.PciIo = Pci->PciIo;
      D->Port.DeviceHandle = Disk->Handle;
      D->Port.StorageSecurity = &Disk->Security.Protocol;
      D->Port.BlockIo = &Disk->BlockIo;
      D->Port.Controller = &D->PortController;
      D->Port.Port = kSataPort;
      break;
    case kDeviceKindController:
      D->Controller.ControllerHandle = Pci->Handle;
      D->Controller.PciIo = Pci->PciIo;
      D->Controller.DeviceList.ForwardLink = &Disk->Entry.Link;
      D->Controller.DeviceList.BackLink = &Disk->Entry.Link;
      Disk->Entry.Link.ForwardLink = &D->Controller.DeviceList;
      Disk->Entry.Link.BackLink = &D->Controller.DeviceList;
      Disk->Entry.DeviceHandle = Disk->Handle;
      break;
    default:
      D->Direct.DeviceHandle = Disk->Handle;
      D->Direct.StorageSecurity = &Disk->Security.Protocol;
      D->Direct.PciIo = Pci->PciIo;
      D->Direct.LongTimeout = 1;
      break;
  }
}

EFI_STATUS CreateDrive(PlacedDrive *D, const PciDevice *Pci) {
  const sim::DriveListEntry *Setting = D->Setting;
  sim::ModelConfig Config;
  sim::ModelDefaultConfig(&Config);
  Config.Ssc = Setting->Ssc;
  Config.MediaId = Setting->Kind == kDeviceKindPort ? 0x2A : 0;  // kinds 2 and 3 address media 0
  CopyBytes(Config.Psid, Setting->Psid, sim::kMaxPinLength);
  Config.PsidLength = sim::kMaxPinLength;
  EFI_STATUS Status = CreateSimDisk(&Config, D->Place->Name, &D->Disk);
  if (EFI_ERROR(Status)) return Status;
  D->State.VariableName = D->Place->StateName;
  D->State.Kind = (UINT8)Setting->Kind;

  sim::DriveModel *Model = D->Disk->Model;
  sim::StateImageProblem Problem = sim::StateImageProblem::kNone;
  DriveStateLoad Load = LoadDriveState(Model, &D->State, &Problem);
  Print("  ");
  Print(D->Place->Name);
  Print(Load == kStateRestored ? "| state restored from its variable\n"
        : DriveStateUsable(Load) ? "| factory state\n"
                                 : "| saved state refused: drive left out\n");
  ReportState(D, Load, Problem);
  if (!DriveStateUsable(Load)) return EFI_COMPROMISED_DATA;
  sim::ModelPowerCycle(Model);  // the machine was reset: so was the drive
  Status = SaveDriveState(Model, &D->State, (UINT8)(D - gDrives));
  ShowSimDiskTrace(D->Disk);
  if (EFI_ERROR(Status)) return Status;

  D->Disk->Security.Protocol.ReceiveData = StoredReceive;
  D->Disk->Security.Protocol.SendData = StoredSend;
  D->Disk->Entry.StorageSecurity.ReceiveData = StoredReceive;
  D->Disk->Entry.StorageSecurity.SendData = StoredSend;

  D->Path = DrivePath(Pci->Handle, Setting->Kind);
  if (D->Path == nullptr) return EFI_OUT_OF_RESOURCES;
  VOID *Security = Setting->Kind == kDeviceKindController ? (VOID *)&D->Disk->Entry.StorageSecurity
                                                          : (VOID *)&D->Disk->Security.Protocol;
  D->Disk->Handle = nullptr;
  Status = gBS->InstallMultipleProtocolInterfaces(&D->Disk->Handle, &gEfiStorageSecurityCommandProtocolGuid, Security,
                                                  &gEfiBlockIoProtocolGuid, &D->Disk->BlockIo,
                                                  &gEfiDevicePathProtocolGuid, D->Path, nullptr);
  if (EFI_ERROR(Status)) return Status;
  FillRecord(D, Pci);
  if (Setting->Kind == kDeviceKindController) {
    EFI_HANDLE Handle = Pci->Handle;
    Status = gBS->InstallProtocolInterface(&Handle, &kStorageControllerGuid, EFI_NATIVE_INTERFACE, &D->Controller);
    if (EFI_ERROR(Status)) return Status;
  }
  return EFI_SUCCESS;
}

// drivesec answers an attach with the status of its last step (the SMM
// hand-off, say), also when the drive is attached: what counts is whether
// the drive's handle now carries the DriveSecurityProtocol.
void AttachDrive(PlacedDrive *D) {
  DriveRegistrationProtocol *Registration = nullptr;
  Print("  ");
  Print(D->Place->Name);
  if (EFI_ERROR(gBS->LocateProtocol(&kDriveRegistrationGuid, nullptr, (VOID **)&Registration))) {
    Print("| drivesec is not loaded: the drive stays unmanaged\n");
    return;
  }
  Print("| AttachDevice\n");
  EFI_STATUS Status = Registration->AttachDevice(RecordOf(D), D->Setting->Kind);
  ShowSimDiskTrace(D->Disk);
  VOID *Security = nullptr;
  BOOLEAN Attached = !EFI_ERROR(gBS->HandleProtocol(D->Disk->Handle, &kDriveSecurityGuid, &Security));
  Print("  ");
  Print(D->Place->Name);
  Print(Attached ? "| attached, AttachDevice status " : "| not attached, AttachDevice status ");
  PrintHex(Status);
  Print("\n");
}

EFI_STATUS EFIAPI BindingSupported(EFI_DRIVER_BINDING_PROTOCOL *This, EFI_HANDLE Controller,
                                   EFI_DEVICE_PATH_PROTOCOL *RemainingDevicePath) {
  PciDevice Device;
  return PendingFor(Controller, &Device) != nullptr ? EFI_SUCCESS : EFI_UNSUPPORTED;
}

EFI_STATUS EFIAPI BindingStart(EFI_DRIVER_BINDING_PROTOCOL *This, EFI_HANDLE Controller,
                               EFI_DEVICE_PATH_PROTOCOL *RemainingDevicePath) {
  PciDevice Device;
  PlacedDrive *D = PendingFor(Controller, &Device);
  if (D == nullptr) return EFI_UNSUPPORTED;
  EFI_STATUS Status = CreateDrive(D, &Device);
  if (EFI_ERROR(Status)) {
    Print("  simulated storage: drive not created, status ");
    PrintHex(Status);
    Print("\n");
    return Status;  // the disk stays allocated: Supported no longer offers this setting
  }
  AttachDrive(D);
  return EFI_SUCCESS;
}

// The controllers stay the real drivers'; this driver never holds them, so
// nothing is stopped.
EFI_STATUS EFIAPI BindingStop(EFI_DRIVER_BINDING_PROTOCOL *This, EFI_HANDLE Controller, UINTN NumberOfChildren,
                              EFI_HANDLE *ChildHandleBuffer) {
  return EFI_UNSUPPORTED;
}

}  // namespace

extern "C" EFI_STATUS EFIAPI EfiMain(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  RecordSystemTable(SystemTable);
  ConsoleToPort(kTracePort);
  PrintLine("simulated storage: loaded");
  LoadDriveList(ImageHandle, &gList);
  for (UINT32 I = 0; I < gList.Count; I++) {
    PlacedDrive *D = &gDrives[gList.Drives[I].Kind - 1];  // one per kind
    D->Setting = &gList.Drives[I];
    D->Place = PlacementOf(gList.Drives[I].Kind);
  }
  gBinding.Supported = BindingSupported;
  gBinding.Start = BindingStart;
  gBinding.Stop = BindingStop;
  gBinding.Version = 0x10;
  gBinding.ImageHandle = ImageHandle;
  gBinding.DriverBindingHandle = ImageHandle;
  EFI_HANDLE Handle = ImageHandle;
  return gBS->InstallProtocolInterface(&Handle, &kEfiDriverBindingProtocolGuid, EFI_NATIVE_INTERFACE, &gBinding);
}
