// Simulated storage drivers for host tests and the walkthrough: they own the
// per-drive records of all three kinds, put what a real storage driver puts
// on the drive and controller handles, and hand each drive to the security
// driver through the DriveRegistrationProtocol they find with LocateProtocol.
//
//   SimPciTopology Pci(Firmware);
//   SimStorage Storage(Firmware);
//   size_t Ahci = Storage.AddPortDrive(Drive0, Pci.AddEndpoint(nullptr, 2), 1, 0);
//   EFI_STATUS Status = Storage.Attach(Ahci);
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/BlockIo.h"
#include "records/DeviceRecords.h"
#include "records/DriveSecurityProtocol.h"

namespace sim {

class SimDrive;
class SimFirmware;
class SimPciDevice;

class SimStorage {
 public:
  explicit SimStorage(SimFirmware &Firmware);
  ~SimStorage();
  SimStorage(const SimStorage &) = delete;
  SimStorage &operator=(const SimStorage &) = delete;

  // Kind 1: a drive on Port (and PortMultiplierPort) of Controller. The drive
  // handle carries the storage security command and block I/O protocols;
  // the block media reports the drive's configured media id.
  size_t AddPortDrive(SimDrive &Drive, SimPciDevice &Controller, uint8_t Port, uint8_t PortMultiplierPort);
  // Kind 2: Controller with Drive as the only entry of its device list (null:
  // an empty list). The StorageControllerProtocol goes on the controller's
  // handle, with the controller record as its interface.
  size_t AddControllerDrive(SimDrive *Drive, SimPciDevice &Controller);
  // Kind 3: a drive with its own PCI function and device block.
  size_t AddDirectDrive(SimDrive &Drive, SimPciDevice &Device, uint8_t LongTimeout,
                        const std::array<uint8_t, kDeviceBlockSize> &DeviceBlock);

  // Puts the DriveExclusionProtocol marker on the drive's handle.
  void MarkExcluded(size_t Index);
  // Takes the storage security command protocol off the drive's handle (the
  // record keeps its interface).
  void RemoveSecurityCommandProtocol(size_t Index);

  // The calls a storage driver makes, through the located registration
  // protocol; EFI_NOT_FOUND (and no call) when it is not installed.
  EFI_STATUS Attach(size_t Index);
  EFI_STATUS Detach(size_t Index);
  // AttachDevice with a record and kind of the caller's choosing.
  EFI_STATUS AttachRaw(StorageDeviceRecord *Record, UINT32 Kind);
  EFI_STATUS DetachRaw(StorageDeviceRecord *Record, UINT32 Kind);

  size_t Count() const { return drives_.size(); }
  UINT32 Kind(size_t Index) const;
  StorageDeviceRecord *Record(size_t Index);
  SimDrive *Drive(size_t Index);  // null for an empty controller
  EFI_HANDLE DriveHandle(size_t Index);  // null for an empty controller
  EFI_HANDLE ControllerHandle(size_t Index);  // the PCI function's handle
  SimPciDevice &Pci(size_t Index);
  std::string Describe(size_t Index) const;  // "kind 1, port 1 of 00:02.0"

  // The per-drive protocols on the drive's handle; null when not installed.
  DriveSecurityProtocol *Security(size_t Index);
  PsidRevertProtocol *PsidRevert(size_t Index);
  // The record's slots as the driver left them.
  DriveSecurityProtocol *InstanceSlot(size_t Index);
  DriveContext *ContextSlot(size_t Index);

  // The controller record of a kind-2 entry (tests empty its list).
  ControllerRecord &Controller(size_t Index);

  struct Entry;

 private:
  Entry &At(size_t Index);
  const Entry &At(size_t Index) const;
  EFI_STATUS Registration(DriveRegistrationProtocol **Protocol);
  void *OnDriveHandle(size_t Index, const EFI_GUID &Guid);

  SimFirmware &firmware_;
  std::vector<std::unique_ptr<Entry>> drives_;
};

}  // namespace sim
