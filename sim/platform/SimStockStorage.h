// Disks as a firmware's own storage drivers publish them, for the storage
// bridge's host tests: each disk handle carries a device path below its
// controller's (Sata, NVMe or Scsi node), a Block I/O and, as the driver
// that made it would, either EFI_STORAGE_SECURITY_COMMAND_PROTOCOL (ATA and
// NVMe drivers) or only EFI_SCSI_IO_PROTOCOL (a SCSI disk driver). None of
// them knows drivesec's registration protocol.
//
// The SCSI device takes SECURITY PROTOCOL IN and OUT, checks their CDB
// strictly (a fault is a refused firmware call), passes them to the drive,
// and reports the whole allocation length as transferred, as an iSCSI link
// that lost the residual does. A drive without TCG support is an ATA
// driver's protocol that answers every receive with zeros, or a SCSI device
// that refuses the commands with ILLEGAL REQUEST.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "platform/BlockIo.h"
#include "platform/StorageSecurityCommand.h"

namespace sim {

class SimDrive;
class SimFirmware;
class SimPciDevice;

constexpr uint16_t kSataDirect = 0xFFFF;  // Sata node: no port multiplier

class SimStockStorage {
 public:
  explicit SimStockStorage(SimFirmware &Firmware);
  ~SimStockStorage();
  SimStockStorage(const SimStockStorage &) = delete;
  SimStockStorage &operator=(const SimStockStorage &) = delete;

  // Drive null: a drive without TCG support.
  size_t AddSataDisk(SimDrive *Drive, SimPciDevice &Controller, uint16_t Port, uint16_t PortMultiplierPort);
  size_t AddNvmeNamespace(SimDrive &Drive, SimPciDevice &Controller, uint32_t NamespaceId);
  size_t AddScsiDisk(SimDrive *Drive, SimPciDevice &Controller, uint16_t Target, uint16_t Lun);
  // A partition of Disk: its path with a hard-drive node, a logical-partition
  // Block I/O, and the disk's security or SCSI I/O interface as well.
  size_t AddPartition(size_t Disk);
  // A handle with a Block I/O and a device path but neither protocol.
  size_t AddPlainDisk(SimPciDevice &Controller);

  EFI_HANDLE Handle(size_t Index) const;
  SimDrive *Drive(size_t Index) const;
  EFI_BLOCK_IO_MEDIA &Media(size_t Index);
  // What the SCSI device was sent (CDB bytes, packet timeouts).
  const std::vector<std::vector<uint8_t>> &Cdbs(size_t Index) const;
  const std::vector<uint64_t> &ScsiTimeouts(size_t Index) const;
  // The next command gets CHECK CONDITION with this fixed-format sense.
  void QueueCheckCondition(size_t Index, uint8_t Key, uint8_t Asc, uint8_t Ascq = 0);
  // The next command completes with this host adapter status and EFI status.
  void QueueAdapterFailure(size_t Index, uint8_t HostAdapterStatus, EFI_STATUS Status);
  void SetIoAlign(size_t Index, uint32_t Align);
  // Receives of the zero-answering ATA protocol.
  uint64_t ZeroReceives(size_t Index) const;

  struct Disk;

 private:
  Disk &At(size_t Index) const;
  size_t Publish(std::unique_ptr<Disk> D);

  SimFirmware &firmware_;
  std::vector<std::unique_ptr<Disk>> disks_;
};

}  // namespace sim
