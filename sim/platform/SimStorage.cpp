/*
 * Builds the records and protocol interfaces a storage driver would own for simulated drives, and
 * makes the attach and detach calls on them. The Add methods fill one heap-allocated Entry per
 * drive or controller, install protocols whose interfaces mostly point into that Entry, and return
 * the index the other methods take. Attach and Detach pass the record matching the entry's kind to
 * the registration protocol, and the slot getters read back what was left in that record. A bad
 * index or a failed install aborts the process, while registration calls return their status to
 * the caller.
 */
#include "sim/platform/SimStorage.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>

#include "firmware/Guids.h"
#include "platform/Guids.h"
#include "sim/SimDrive.h"
#include "sim/SimFirmware.h"
#include "sim/platform/SimPci.h"

namespace sim {

namespace {

// Block I/O as a storage driver publishes it: reads and writes are refused
// while the drive's global range locks them, as a locked drive refuses them.
struct SimBlockIo {
  // Must stay the first member: the block I/O functions cast the protocol pointer they receive
  // back to SimBlockIo to reach Drive.
  EFI_BLOCK_IO_PROTOCOL Protocol;
  SimDrive *Drive;
};

EFI_STATUS EFIAPI BlockReset(EFI_BLOCK_IO_PROTOCOL *This, BOOLEAN ExtendedVerification) { return EFI_SUCCESS; }

// The media id is compared first, so a stale id gives EFI_MEDIA_CHANGED even when the buffer is
// bad too. With 512-byte blocks a size of 1024 passes and 700 does not; size 0 passes, but only
// with a non-null buffer.
EFI_STATUS CheckTransfer(EFI_BLOCK_IO_PROTOCOL *This, UINT32 MediaId, UINTN BufferSize, VOID *Buffer) {
  if (MediaId != This->Media->MediaId) {
    return EFI_MEDIA_CHANGED;
  }
  if (Buffer == nullptr || BufferSize % This->Media->BlockSize != 0) {
    return EFI_BAD_BUFFER_SIZE;
  }
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI BlockRead(EFI_BLOCK_IO_PROTOCOL *This, UINT32 MediaId, EFI_LBA Lba, UINTN BufferSize,
                            VOID *Buffer) {
  EFI_STATUS Status = CheckTransfer(This, MediaId, BufferSize, Buffer);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  SimDrive *Drive = ((SimBlockIo *)This)->Drive;
  // Asked after the parameter checks, so a malformed request to a locked drive reports the
  // parameter error, not EFI_DEVICE_ERROR.
  if (Drive->ReadsRefused()) {
    return EFI_DEVICE_ERROR;
  }
  // Block contents are not modelled: a successful read returns zeros, whatever was written before.
  std::memset(Buffer, 0, BufferSize);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI BlockWrite(EFI_BLOCK_IO_PROTOCOL *This, UINT32 MediaId, EFI_LBA Lba, UINTN BufferSize,
                             VOID *Buffer) {
  EFI_STATUS Status = CheckTransfer(This, MediaId, BufferSize, Buffer);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  SimDrive *Drive = ((SimBlockIo *)This)->Drive;
  // An accepted write drops its data; only the status tells the caller whether the range was
  // locked.
  return Drive->WritesRefused() ? EFI_DEVICE_ERROR : EFI_SUCCESS;
}

EFI_STATUS EFIAPI BlockFlush(EFI_BLOCK_IO_PROTOCOL *This) { return EFI_SUCCESS; }

// The exclusion marker carries no data; its interface only has to be unique.
struct ExclusionMarker {
  uint64_t Unused;
};

std::string Location(SimPciDevice &Device) {
  char Text[16];
  std::snprintf(Text, sizeof(Text), "%02x:%02x.%x", Device.Bus(), Device.Device(), Device.Function());
  return Text;
}

}  // namespace

// State of one drive, or of one controller without a drive. Only the records of its own Kind are
// filled in; the others stay zeroed. Records and installed interfaces hold pointers to members of
// this struct, so an Entry must not be copied or moved once it is set up.
struct SimStorage::Entry {
  UINT32 Kind = 0;
  SimDrive *Drive = nullptr;
  SimPciDevice *Pci = nullptr;
  EFI_HANDLE DriveHandle = nullptr;
  EFI_BLOCK_IO_MEDIA Media = {};
  SimBlockIo BlockIo = {};
  ExclusionMarker Exclusion = {};
  // Kind 1.
  PortControllerRecord PortController = {};
  PortDeviceRecord Port = {};
  // Kind 2.
  ControllerRecord Controller = {};
  ControllerDeviceEntry Device = {};
  // Kind 3.
  DirectDeviceRecord Direct = {};
};

SimStorage::SimStorage(SimFirmware &Firmware) : firmware_(Firmware) {}

// Defined here because destroying the entries needs the complete Entry type. Installed interfaces
// point into the entries, so nothing may call through them once this object is gone.
SimStorage::~SimStorage() = default;

SimStorage::Entry &SimStorage::At(size_t Index) {
  if (Index >= drives_.size()) {
    std::cerr << "SimStorage: no drive " << Index << "\n";
    std::abort();
  }
  return *drives_[Index];
}

// The non-const overload only looks up, so both share one bounds check.
const SimStorage::Entry &SimStorage::At(size_t Index) const { return const_cast<SimStorage *>(this)->At(Index); }

namespace {

void MustInstall(SimFirmware &Firmware, EFI_HANDLE *Handle, const EFI_GUID &Guid, void *Interface, const char *What) {
  EFI_STATUS Status = Firmware.Install(Handle, Guid, Interface);
  if (EFI_ERROR(Status)) {
    // std::hex stays in force on the stream, so std::dec puts later output back to decimal.
    std::cerr << "SimStorage: installing " << What << " failed: 0x" << std::hex << Status << std::dec << "\n";
    std::abort();
  }
}

// A new drive handle with the storage security command protocol and block I/O.
void PublishDrive(SimFirmware &Firmware, SimStorage::Entry &E, EFI_STORAGE_SECURITY_COMMAND_PROTOCOL *Security) {
  // Copied once at publication; CheckTransfer compares against this copy, not against the drive's
  // configuration.
  E.Media.MediaId = E.Drive->Config().mediaId;
  E.Media.MediaPresent = TRUE;
  E.Media.BlockSize = 512;
  // The last valid block number, not a count: 0x100000 blocks of 512 bytes make 512 MiB.
  E.Media.LastBlock = 0xFFFFF;
  E.BlockIo.Protocol.Revision = 0x00010000;
  E.BlockIo.Protocol.Media = &E.Media;
  E.BlockIo.Protocol.Reset = BlockReset;
  E.BlockIo.Protocol.ReadBlocks = BlockRead;
  E.BlockIo.Protocol.WriteBlocks = BlockWrite;
  E.BlockIo.Protocol.FlushBlocks = BlockFlush;
  E.BlockIo.Drive = E.Drive;
  // Both protocols go on this one handle, so the drive's security commands and its block I/O can
  // be found from each other.
  E.DriveHandle = Firmware.CreateHandle();
  MustInstall(Firmware, &E.DriveHandle, gEfiStorageSecurityCommandProtocolGuid, Security,
              "the storage security command protocol");
  MustInstall(Firmware, &E.DriveHandle, gEfiBlockIoProtocolGuid, &E.BlockIo.Protocol, "block I/O");
}

}  // namespace

size_t SimStorage::AddPortDrive(SimDrive &Drive, SimPciDevice &Controller, uint8_t Port, uint8_t PortMultiplierPort) {
  auto E = std::make_unique<Entry>();
  E->Kind = kDeviceKindPort;
  E->Drive = &Drive;
  E->Pci = &Controller;
  E->PortController.ControllerHandle = Controller.Handle();
  E->PortController.PciIo = Controller.PciIo();
  PublishDrive(firmware_, *E, Drive.Protocol());
  // PublishDrive creates the handle, so it has to run before the record can take it.
  E->Port.DeviceHandle = E->DriveHandle;
  E->Port.StorageSecurity = Drive.Protocol();
  E->Port.BlockIo = &E->BlockIo.Protocol;
  // Each port drive has its own controller record. Two drives on one PCI controller therefore
  // point to different records holding the same controller handle.
  E->Port.Controller = &E->PortController;
  E->Port.Port = Port;
  E->Port.PortMultiplierPort = PortMultiplierPort;
  // Moves only the unique_ptr; the Entry keeps its address, so the pointers set above stay valid
  // even when the vector grows.
  drives_.push_back(std::move(E));
  return drives_.size() - 1;
}

size_t SimStorage::AddControllerDrive(SimDrive *Drive, SimPciDevice &Controller) {
  auto E = std::make_unique<Entry>();
  E->Kind = kDeviceKindController;
  E->Drive = Drive;
  E->Pci = &Controller;
  E->Controller.ControllerHandle = Controller.Handle();
  E->Controller.PciIo = Controller.PciIo();
  // An empty circular list is a head linked to itself; without a drive it stays that way.
  E->Controller.DeviceList.ForwardLink = &E->Controller.DeviceList;
  E->Controller.DeviceList.BackLink = &E->Controller.DeviceList;
  if (Drive != nullptr) {
    // For this kind the security interface lives inside the device entry, so the drive is bound to
    // that structure and the same one is installed on the handle.
    Drive->BindInterface(&E->Device.StorageSecurity);
    PublishDrive(firmware_, *E, &E->Device.StorageSecurity);
    E->Device.DeviceHandle = E->DriveHandle;
    // The one link and the list head point at each other in both directions, so a walk from the
    // head visits one device and is back at the head.
    E->Device.Link.ForwardLink = &E->Controller.DeviceList;
    E->Device.Link.BackLink = &E->Controller.DeviceList;
    E->Controller.DeviceList.ForwardLink = &E->Device.Link;
    E->Controller.DeviceList.BackLink = &E->Device.Link;
  }
  EFI_HANDLE Handle = Controller.Handle();
  // Installed after the list is complete, so whoever finds the controller record sees the drive
  // already linked.
  MustInstall(firmware_, &Handle, gStorageControllerProtocolGuid, &E->Controller, "the storage controller protocol");
  drives_.push_back(std::move(E));
  return drives_.size() - 1;
}

size_t SimStorage::AddDirectDrive(SimDrive &Drive, SimPciDevice &Device, uint8_t LongTimeout,
                                  const std::array<uint8_t, kDeviceBlockSize> &DeviceBlock) {
  auto E = std::make_unique<Entry>();
  E->Kind = kDeviceKindDirect;
  E->Drive = &Drive;
  E->Pci = &Device;
  PublishDrive(firmware_, *E, Drive.Protocol());
  E->Direct.DeviceHandle = E->DriveHandle;
  E->Direct.StorageSecurity = Drive.Protocol();
  E->Direct.PciIo = Device.PciIo();
  E->Direct.LongTimeout = LongTimeout;
  // The block is copied into the record, so the caller's array need not outlive this call.
  std::memcpy(E->Direct.DeviceBlock, DeviceBlock.data(), kDeviceBlockSize);
  drives_.push_back(std::move(E));
  return drives_.size() - 1;
}

void SimStorage::MarkExcluded(size_t Index) {
  Entry &E = At(Index);
  MustInstall(firmware_, &E.DriveHandle, gDriveExclusionProtocolGuid, &E.Exclusion, "the exclusion marker");
}

void SimStorage::RemoveSecurityCommandProtocol(size_t Index) {
  Entry &E = At(Index);
  // Uninstalling needs the very interface that was installed, so it is looked up first. A drive
  // that no longer carries the protocol ends in the abort below.
  void *Interface = firmware_.ProtocolInterface(E.DriveHandle, gEfiStorageSecurityCommandProtocolGuid);
  if (Interface == nullptr || EFI_ERROR(firmware_.Uninstall(E.DriveHandle, gEfiStorageSecurityCommandProtocolGuid,
                                                             Interface))) {
    std::cerr << "SimStorage: drive " << Index << " carries no storage security command protocol\n";
    std::abort();
  }
}

EFI_STATUS SimStorage::Registration(DriveRegistrationProtocol **Protocol) {
  *Protocol = nullptr;
  // Located anew for every call, so the result follows whether the registration protocol is
  // installed at that moment.
  return firmware_.BootServices()->LocateProtocol(&gDriveRegistrationProtocolGuid, nullptr, (VOID **)Protocol);
}

EFI_STATUS SimStorage::AttachRaw(StorageDeviceRecord *Record, UINT32 Kind) {
  DriveRegistrationProtocol *Protocol = nullptr;
  EFI_STATUS Status = Registration(&Protocol);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  // Record and Kind are passed on unchecked, which lets a test hand over a null record or a kind
  // that does not match.
  return Protocol->AttachDevice(Record, Kind);
}

EFI_STATUS SimStorage::DetachRaw(StorageDeviceRecord *Record, UINT32 Kind) {
  DriveRegistrationProtocol *Protocol = nullptr;
  EFI_STATUS Status = Registration(&Protocol);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  return Protocol->DetachDevice(Record, Kind);
}

// Record and kind come from the same entry, so they always agree here, unlike with AttachRaw.
EFI_STATUS SimStorage::Attach(size_t Index) { return AttachRaw(Record(Index), Kind(Index)); }

EFI_STATUS SimStorage::Detach(size_t Index) { return DetachRaw(Record(Index), Kind(Index)); }

UINT32 SimStorage::Kind(size_t Index) const { return At(Index).Kind; }

// The returned pointer refers to the record inside the Entry, so every call for an index yields
// the same record, and what is written to its slots can be read back later.
StorageDeviceRecord *SimStorage::Record(size_t Index) {
  Entry &E = At(Index);
  switch (E.Kind) {
    case kDeviceKindPort:
      return AsStorageRecord(&E.Port);
    case kDeviceKindController:
      return AsStorageRecord(&E.Controller);
    // The Add methods set just three kinds, so what remains here is the direct one.
    default:
      return AsStorageRecord(&E.Direct);
  }
}

SimDrive *SimStorage::Drive(size_t Index) { return At(Index).Drive; }

EFI_HANDLE SimStorage::DriveHandle(size_t Index) { return At(Index).DriveHandle; }

EFI_HANDLE SimStorage::ControllerHandle(size_t Index) { return At(Index).Pci->Handle(); }

SimPciDevice &SimStorage::Pci(size_t Index) { return *At(Index).Pci; }

// Port 1 with multiplier port 0 on 00:02.0 reads "kind 1, port 1.0 of 00:02.0". For kind 2 the
// wording follows the drive given at creation, so it stays "first drive" even after a test empties
// the device list.
std::string SimStorage::Describe(size_t Index) const {
  const Entry &E = At(Index);
  std::string Where = Location(*E.Pci);
  switch (E.Kind) {
    case kDeviceKindPort:
      return "kind 1, port " + std::to_string(E.Port.Port) + "." + std::to_string(E.Port.PortMultiplierPort) +
             " of " + Where;
    case kDeviceKindController:
      return std::string("kind 2, ") + (E.Drive != nullptr ? "first drive" : "no drive") + " of " + Where;
    default:
      return "kind 3, " + Where;
  }
}

// An empty controller has no drive handle, so nothing is installed for it.
void *SimStorage::OnDriveHandle(size_t Index, const EFI_GUID &Guid) {
  EFI_HANDLE Handle = At(Index).DriveHandle;
  return Handle != nullptr ? firmware_.ProtocolInterface(Handle, Guid) : nullptr;
}

// Reads what is installed on the drive's handle, whereas InstanceSlot reads the record, so a test
// can check the two separately.
DriveSecurityProtocol *SimStorage::Security(size_t Index) {
  return (DriveSecurityProtocol *)OnDriveHandle(Index, gDriveSecurityProtocolGuid);
}

PsidRevertProtocol *SimStorage::PsidRevert(size_t Index) {
  return (PsidRevertProtocol *)OnDriveHandle(Index, gPsidRevertProtocolGuid);
}

// Null means either that this record and kind have no slot or that the slot is empty.
DriveSecurityProtocol *SimStorage::InstanceSlot(size_t Index) {
  DriveSecurityProtocol **Slot = RecordInstanceSlot(Record(Index), Kind(Index));
  return Slot != nullptr ? *Slot : nullptr;
}

DriveContext *SimStorage::ContextSlot(size_t Index) {
  DriveContext **Slot = RecordContextSlot(Record(Index), Kind(Index));
  return Slot != nullptr ? *Slot : nullptr;
}

// Returns the live record, the same one that is installed on the controller's handle and passed by
// Attach, so changes made through the reference are seen there.
ControllerRecord &SimStorage::Controller(size_t Index) {
  Entry &E = At(Index);
  if (E.Kind != kDeviceKindController) {
    std::cerr << "SimStorage: drive " << Index << " is not a kind-2 controller\n";
    std::abort();
  }
  return E.Controller;
}

}  // namespace sim
