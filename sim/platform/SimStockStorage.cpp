/*
 * Publishes simulated disks on firmware handles, each with a device path and block I/O and,
 * depending on the kind, a storage security or SCSI I/O protocol. The Add methods build a path
 * below a PCI controller, let NewDisk fill a Disk, choose its protocols and pass it to Publish,
 * whose returned index names the disk from then on. Protocol calls find their Disk through This.
 * Block I/O asks the attached SimDrive whether access is refused, and ExecuteScsiCommand
 * translates security CDBs into calls on that drive's own protocol. Drive may be null, which gives
 * a disk without security functions behind it.
 */
#include "sim/platform/SimStockStorage.h"

#include <cstdlib>
#include <cstring>
#include <deque>
#include <iostream>

#include "efi/bridge/ScsiIo.h"
#include "platform/DevicePath.h"
#include "platform/Guids.h"
#include "sim/SimDrive.h"
#include "sim/SimFirmware.h"
#include "sim/platform/SimPci.h"

namespace sim {

namespace {

// Protocol must stay the first member here and in the two structs below: the entries cast This
// back to the whole struct to reach Disk.
struct DiskBlockIo {
  EFI_BLOCK_IO_PROTOCOL Protocol;
  SimStockStorage::Disk *Disk;
};

struct ZeroSecurity {
  EFI_STORAGE_SECURITY_COMMAND_PROTOCOL Protocol;
  SimStockStorage::Disk *Disk;
};

struct ScsiDevice {
  EFI_SCSI_IO_PROTOCOL Protocol;
  SimStockStorage::Disk *Disk;
};

struct QueuedFault {
  bool Sense;  // else a host adapter failure
  uint8_t Key, Asc, Ascq;
  uint8_t Adapter;
  EFI_STATUS Status;
};

}  // namespace

// Its address is stored in its own protocol structs and handed to the firmware, so a Disk stays
// where it was allocated; only the unique_ptr moves.
struct SimStockStorage::Disk {
  SimFirmware *Firmware = nullptr;
  SimDrive *Drive = nullptr;
  EFI_HANDLE Handle = nullptr;
  std::vector<uint8_t> Path;
  EFI_BLOCK_IO_MEDIA Media = {};
  DiskBlockIo BlockIo = {};
  ZeroSecurity Zero = {};
  ScsiDevice Scsi = {};
  // Not owned: it points to the drive's protocol, to this disk's Zero, or for a partition to
  // whatever its parent uses.
  EFI_STORAGE_SECURITY_COMMAND_PROTOCOL *Security = nullptr;  // installed, when any
  bool HasScsi = false;
  uint64_t ZeroReceives = 0;
  std::vector<std::vector<uint8_t>> Cdbs;
  std::vector<uint64_t> Timeouts;
  // First in, first out; ExecuteScsiCommand takes one per command.
  std::deque<QueuedFault> Faults;
};

namespace {

using Disk = SimStockStorage::Disk;

EFI_STATUS EFIAPI BlockReset(EFI_BLOCK_IO_PROTOCOL *, BOOLEAN) { return EFI_SUCCESS; }

// The media ID is checked before the drive is asked, so a stale ID reports a media change even on
// a disk that refuses reads. The block address plays no part: an allowed read returns zeros.
EFI_STATUS EFIAPI BlockRead(EFI_BLOCK_IO_PROTOCOL *This, UINT32 MediaId, EFI_LBA, UINTN BufferSize, VOID *Buffer) {
  Disk *D = ((DiskBlockIo *)This)->Disk;
  if (MediaId != D->Media.MediaId) return EFI_MEDIA_CHANGED;
  if (D->Drive != nullptr && D->Drive->ReadsRefused()) return EFI_DEVICE_ERROR;
  std::memset(Buffer, 0, BufferSize);
  return EFI_SUCCESS;
}

// Nothing is stored, so a later read still returns zeros; only the status tells whether the drive
// refused.
EFI_STATUS EFIAPI BlockWrite(EFI_BLOCK_IO_PROTOCOL *This, UINT32 MediaId, EFI_LBA, UINTN, VOID *) {
  Disk *D = ((DiskBlockIo *)This)->Disk;
  if (MediaId != D->Media.MediaId) return EFI_MEDIA_CHANGED;
  return D->Drive != nullptr && D->Drive->WritesRefused() ? EFI_DEVICE_ERROR : EFI_SUCCESS;
}

EFI_STATUS EFIAPI BlockFlush(EFI_BLOCK_IO_PROTOCOL *) { return EFI_SUCCESS; }

// The ATA driver's protocol on a drive that has nothing behind TRUSTED
// RECEIVE: success, and a buffer of zeros.
EFI_STATUS EFIAPI ZeroReceive(EFI_STORAGE_SECURITY_COMMAND_PROTOCOL *This, UINT32, UINT64, UINT8, UINT16,
                              UINTN BufferSize, VOID *Buffer, UINTN *TransferSize) {
  Disk *D = ((ZeroSecurity *)This)->Disk;
  // Counted even when Buffer is null. The full BufferSize is then reported as transferred, so the
  // length gives a caller no hint that nothing is there.
  D->ZeroReceives++;
  if (Buffer != nullptr) std::memset(Buffer, 0, BufferSize);
  if (TransferSize != nullptr) *TransferSize = BufferSize;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI ZeroSend(EFI_STORAGE_SECURITY_COMMAND_PROTOCOL *, UINT32, UINT64, UINT8, UINT16, UINTN, VOID *) {
  return EFI_SUCCESS;
}

// Fills 18 bytes of fixed-format sense data: the 10 in byte 7 counts the bytes after the first
// eight. A shorter caller buffer gets a cut copy, and SenseDataLength becomes the copied length;
// with 8 bytes the additional sense code in byte 12 is lost.
void FixedSense(EFI_SCSI_IO_SCSI_REQUEST_PACKET *Packet, uint8_t Key, uint8_t Asc, uint8_t Ascq) {
  uint8_t Sense[18] = {0x70, 0, Key, 0, 0, 0, 0, 10, 0, 0, 0, 0, Asc, Ascq};
  uint8_t Length = Packet->SenseDataLength < sizeof(Sense) ? Packet->SenseDataLength : sizeof(Sense);
  if (Packet->SenseData != nullptr) std::memcpy(Packet->SenseData, Sense, Length);
  Packet->SenseDataLength = Length;
  Packet->TargetStatus = kScsiTargetCheckCondition;
}

// Reports that no data moved, on top of the sense data. HostAdapterStatus is left alone, because
// the adapter did its work and the target refused.
EFI_STATUS CheckCondition(EFI_SCSI_IO_SCSI_REQUEST_PACKET *Packet, uint8_t Key, uint8_t Asc) {
  FixedSense(Packet, Key, Asc, 0);
  Packet->InTransferLength = 0;
  Packet->OutTransferLength = 0;
  return EFI_DEVICE_ERROR;
}

// CDB fields are big-endian: bytes 00 00 02 00 read as 512.
uint32_t Be32(const uint8_t *P) { return (uint32_t)P[0] << 24 | (uint32_t)P[1] << 16 | (uint32_t)P[2] << 8 | P[3]; }

EFI_STATUS EFIAPI GetDeviceType(EFI_SCSI_IO_PROTOCOL *, UINT8 *Type) {
  *Type = 0;  // direct-access block device
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI GetDeviceLocation(EFI_SCSI_IO_PROTOCOL *, UINT8 **, UINT64 *) { return EFI_UNSUPPORTED; }
EFI_STATUS EFIAPI ResetBus(EFI_SCSI_IO_PROTOCOL *) { return EFI_UNSUPPORTED; }
EFI_STATUS EFIAPI ResetDevice(EFI_SCSI_IO_PROTOCOL *) { return EFI_UNSUPPORTED; }

// Checks run in a fixed order: the call itself, buffer alignment, queued faults, operation code,
// then the CDB's fields. Misuse by the caller is logged with the firmware and returned as
// EFI_INVALID_PARAMETER, while conditions a real target could raise come back as sense data.
EFI_STATUS EFIAPI ExecuteScsiCommand(EFI_SCSI_IO_PROTOCOL *This, EFI_SCSI_IO_SCSI_REQUEST_PACKET *Packet,
                                     EFI_EVENT Event) {
  Disk *D = ((ScsiDevice *)This)->Disk;
  auto Refuse = [&](const std::string &Why) {
    D->Firmware->LogError("ExecuteScsiCommand: " + Why);
    return EFI_INVALID_PARAMETER;
  };
  if (Packet == nullptr || Packet->Cdb == nullptr || Event != nullptr) {
    return Refuse("no packet or CDB, or a non-blocking call");
  }
  const uint8_t *Cdb = (const uint8_t *)Packet->Cdb;
  // Recorded before the checks below, so commands that fail later are still listed, and entry N of
  // Cdbs belongs to entry N of Timeouts.
  D->Cdbs.emplace_back(Cdb, Cdb + Packet->CdbLength);
  D->Timeouts.push_back(Packet->Timeout);
  // An IoAlign of 0 or 1 asks for no alignment. Null buffers pass, as address 0 is a multiple of
  // everything.
  uint32_t Align = This->IoAlign > 1 ? This->IoAlign : 1;
  for (const void *Buffer : {(const void *)Packet->InDataBuffer, (const void *)Packet->OutDataBuffer,
                             (const void *)Packet->SenseData}) {
    if ((uintptr_t)Buffer % Align != 0) {
      return Refuse("a buffer not aligned to IoAlign");
    }
  }
  // Cleared first so that values left in a reused packet cannot be taken for this command's
  // result.
  Packet->HostAdapterStatus = kScsiHostAdapterOk;
  Packet->TargetStatus = kScsiTargetGood;
  // A fault is used up before the operation code is looked at, so it hits the next well-formed
  // call whatever its command. The transfer lengths stay as the caller set them.
  if (!D->Faults.empty()) {
    QueuedFault F = D->Faults.front();
    D->Faults.pop_front();
    if (F.Sense) {
      FixedSense(Packet, F.Key, F.Asc, F.Ascq);
      return EFI_DEVICE_ERROR;
    }
    // An adapter failure carries no sense data and leaves TargetStatus good; the caller has only
    // the adapter status and the returned status to go by.
    Packet->HostAdapterStatus = F.Adapter;
    return F.Status;
  }
  // An empty CDB reads as operation 0, which is refused below, without touching Cdb[0].
  uint8_t Op = Packet->CdbLength > 0 ? Cdb[0] : 0;
  if (Op != kScsiOpSecurityProtocolIn && Op != kScsiOpSecurityProtocolOut) {
    return Refuse("an operation code the test does not expect");
  }
  if (D->Drive == nullptr) {
    return CheckCondition(Packet, kSenseIllegalRequest, 0x20);  // invalid command operation code
  }
  bool In = Op == kScsiOpSecurityProtocolIn;
  uint32_t Length = Packet->CdbLength == 12 ? Be32(Cdb + 6) : 0;
  uint32_t Buffered = In ? Packet->InTransferLength : Packet->OutTransferLength;
  // The CDB length is tested first, so shorter CDBs are not read past their end. Byte 4 must be 0,
  // which also rules out lengths in 512-byte units, and the length in bytes 6 to 9 must equal the
  // packet's transfer length exactly.
  if (Packet->CdbLength != 12 || Cdb[4] != 0 || Cdb[5] != 0 || Cdb[10] != 0 || Cdb[11] != 0 || Length != Buffered ||
      Packet->DataDirection != (In ? EFI_SCSI_IO_DATA_DIRECTION_READ : EFI_SCSI_IO_DATA_DIRECTION_WRITE) ||
      (Length != 0 && (In ? Packet->InDataBuffer : Packet->OutDataBuffer) == nullptr)) {
    D->Firmware->LogError("ExecuteScsiCommand: a malformed security protocol CDB");
    return CheckCondition(Packet, kSenseIllegalRequest, 0x24);  // invalid field in CDB
  }
  EFI_STORAGE_SECURITY_COMMAND_PROTOCOL *Security = D->Drive->Protocol();
  // Low byte from Cdb[2]: a protocol-specific value of 0x0001, sent as 00 01, arrives as 0x0100.
  uint16_t Specific = (uint16_t)(Cdb[2] | Cdb[3] << 8);  // the field's bytes, as UEFI passes them
  // A SCSI packet has no media ID, so the drive's own is supplied.
  uint32_t MediaId = D->Drive->Config().mediaId;
  EFI_STATUS Status;
  if (In) {
    UINTN Transferred = 0;
    Status = Security->ReceiveData(Security, MediaId, Packet->Timeout, Cdb[1], Specific, Length,
                                   Packet->InDataBuffer, &Transferred);
    // If the drive returns 100 bytes for a length of 2048, bytes 100 to 2047 are zeroed so the
    // caller does not read stale buffer contents as data.
    if (!EFI_ERROR(Status) && Transferred < Length) {
      std::memset((uint8_t *)Packet->InDataBuffer + Transferred, 0, Length - Transferred);
    }
    // The residual is lost: the whole allocation length reads as transferred.
  } else {
    Status = Security->SendData(Security, MediaId, Packet->Timeout, Cdb[1], Specific, Length, Packet->OutDataBuffer);
  }
  // Whatever error the drive gave, the initiator sees this one condition; the original status is
  // not passed on.
  if (EFI_ERROR(Status)) {
    return CheckCondition(Packet, 0x4, 0x44);  // HARDWARE ERROR, internal target failure
  }
  return EFI_SUCCESS;
}

}  // namespace

SimStockStorage::SimStockStorage(SimFirmware &Firmware) : firmware_(Firmware) {}
SimStockStorage::~SimStockStorage() = default;

// Aborts on a bad index, so the accessors below need no error path. Being const, it still returns
// a mutable Disk, because disks_ holds pointers.
SimStockStorage::Disk &SimStockStorage::At(size_t Index) const {
  if (Index >= disks_.size()) {
    std::cerr << "SimStockStorage: no disk " << Index << "\n";
    std::abort();
  }
  return *disks_[Index];
}

namespace {

std::vector<uint8_t> PathBelow(SimPciDevice &Controller, const std::vector<uint8_t> &Node) {
  const uint8_t *P = (const uint8_t *)Controller.DevicePath();
  size_t Bytes = 0;
  // Walks node by node using the little-endian length in bytes 2 and 3, stopping before the end
  // node. A controller on the root bus gives 12 + 6 = 18 bytes, to which the new node and a fresh
  // end node are added.
  while (P[Bytes] != END_DEVICE_PATH_TYPE) {
    Bytes += P[Bytes + 2] | P[Bytes + 3] << 8;
  }
  std::vector<uint8_t> Path(P, P + Bytes);
  Path.insert(Path.end(), Node.begin(), Node.end());
  Path.insert(Path.end(), {END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE, 4, 0});
  return Path;
}

std::unique_ptr<Disk> NewDisk(SimFirmware &Firmware, SimDrive *Drive, std::vector<uint8_t> Path) {
  auto D = std::make_unique<Disk>();
  D->Firmware = &Firmware;
  D->Drive = Drive;
  D->Path = std::move(Path);
  // Same ID as the drive's own, so one media ID fits both the block I/O and the security protocol.
  D->Media.MediaId = Drive != nullptr ? Drive->Config().mediaId : 0;
  D->Media.MediaPresent = TRUE;
  D->Media.BlockSize = 512;
  // The last block's number, not the count: 0x100000 blocks of 512 bytes make 512 MiB.
  D->Media.LastBlock = 0xFFFFF;
  D->BlockIo.Protocol = {0x00010000, &D->Media, BlockReset, BlockRead, BlockWrite, BlockFlush};
  D->BlockIo.Disk = D.get();
  return D;
}

void MustInstall(SimFirmware &Firmware, EFI_HANDLE *Handle, const EFI_GUID &Guid, void *Interface) {
  if (EFI_ERROR(Firmware.Install(Handle, Guid, Interface))) {
    std::cerr << "SimStockStorage: an install failed\n";
    std::abort();
  }
}

}  // namespace

// Protocols have to be chosen before this call, since Security and HasScsi are read only here. The
// protocols share one handle, and the raw pointers given to the firmware survive the move into
// disks_.
size_t SimStockStorage::Publish(std::unique_ptr<Disk> D) {
  D->Handle = firmware_.CreateHandle();
  MustInstall(firmware_, &D->Handle, gEfiDevicePathProtocolGuid, D->Path.data());
  MustInstall(firmware_, &D->Handle, gEfiBlockIoProtocolGuid, &D->BlockIo.Protocol);
  if (D->Security != nullptr) {
    MustInstall(firmware_, &D->Handle, gEfiStorageSecurityCommandProtocolGuid, D->Security);
  }
  if (D->HasScsi) {
    MustInstall(firmware_, &D->Handle, kEfiScsiIoProtocolGuid, &D->Scsi.Protocol);
  }
  disks_.push_back(std::move(D));
  return disks_.size() - 1;
}

size_t SimStockStorage::AddSataDisk(SimDrive *Drive, SimPciDevice &Controller, uint16_t Port,
                                    uint16_t PortMultiplierPort) {
  // Length 10 is the 4-byte header, then port, port multiplier port and a zero LUN, two bytes
  // each, low byte first.
  std::vector<uint8_t> Node = {MESSAGING_DEVICE_PATH, 0x12, 10, 0, (uint8_t)Port, (uint8_t)(Port >> 8),
                               (uint8_t)PortMultiplierPort, (uint8_t)(PortMultiplierPort >> 8), 0, 0};
  auto D = NewDisk(firmware_, Drive, PathBelow(Controller, Node));
  if (Drive != nullptr) {
    D->Security = Drive->Protocol();
  } else {
    // Without a drive the protocol is still present but answers with zeros, so finding it on a
    // handle does not prove that security functions exist.
    D->Zero.Protocol = {ZeroReceive, ZeroSend};
    D->Zero.Disk = D.get();
    D->Security = &D->Zero.Protocol;
  }
  return Publish(std::move(D));
}

size_t SimStockStorage::AddNvmeNamespace(SimDrive &Drive, SimPciDevice &Controller, uint32_t NamespaceId) {
  // The last eight bytes are a fixed namespace identifier, the same for each disk added here; only
  // NamespaceId tells two on one controller apart.
  std::vector<uint8_t> Node = {MESSAGING_DEVICE_PATH, 0x17, 16, 0, (uint8_t)NamespaceId, (uint8_t)(NamespaceId >> 8),
                               (uint8_t)(NamespaceId >> 16), (uint8_t)(NamespaceId >> 24), 1, 2, 3, 4, 5, 6, 7, 8};
  auto D = NewDisk(firmware_, &Drive, PathBelow(Controller, Node));
  D->Security = Drive.Protocol();
  return Publish(std::move(D));
}

size_t SimStockStorage::AddScsiDisk(SimDrive *Drive, SimPciDevice &Controller, uint16_t Target, uint16_t Lun) {
  std::vector<uint8_t> Node = {MESSAGING_DEVICE_PATH, 0x02, 8, 0, (uint8_t)Target, (uint8_t)(Target >> 8),
                               (uint8_t)Lun, (uint8_t)(Lun >> 8)};
  auto D = NewDisk(firmware_, Drive, PathBelow(Controller, Node));
  // No storage security protocol is set, so security commands reach the drive only as CDBs. The
  // final 0 is IoAlign, which SetIoAlign can raise later.
  D->Scsi.Protocol = {GetDeviceType, GetDeviceLocation, ResetBus, ResetDevice, ExecuteScsiCommand, 0};
  D->Scsi.Disk = D.get();
  D->HasScsi = true;
  return Publish(std::move(D));
}

size_t SimStockStorage::AddPartition(size_t Index) {
  Disk &Parent = At(Index);
  // Drops the parent's 4-byte end node so the partition node can follow directly.
  std::vector<uint8_t> Path(Parent.Path.begin(), Parent.Path.end() - 4);
  std::vector<uint8_t> HardDrive(42, 0);
  HardDrive[0] = MEDIA_DEVICE_PATH;
  HardDrive[1] = 0x01;
  HardDrive[2] = 42;
  HardDrive[4] = 1;  // partition 1
  Path.insert(Path.end(), HardDrive.begin(), HardDrive.end());
  Path.insert(Path.end(), {END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE, 4, 0});
  auto D = NewDisk(firmware_, Parent.Drive, std::move(Path));
  D->Media.LogicalPartition = TRUE;
  // Shared, not copied: a receive through the partition of a disk without a drive counts in the
  // parent's ZeroReceives.
  D->Security = Parent.Security;
  if (Parent.HasScsi) {
    // The copy keeps the parent's Disk pointer, so commands sent through the partition are
    // recorded on the parent and take faults from its queue. IoAlign is copied by value, and a
    // later change on the parent does not carry over.
    D->Scsi = Parent.Scsi;
    D->HasScsi = true;
  }
  return Publish(std::move(D));
}

size_t SimStockStorage::AddPlainDisk(SimPciDevice &Controller) {
  std::vector<uint8_t> Node = {MESSAGING_DEVICE_PATH, 0x02, 8, 0, 1, 0, 0, 0};
  // Only a path and block I/O are installed; with no drive behind it, reads and writes are not
  // refused.
  return Publish(NewDisk(firmware_, nullptr, PathBelow(Controller, Node)));
}

EFI_HANDLE SimStockStorage::Handle(size_t Index) const { return At(Index).Handle; }
SimDrive *SimStockStorage::Drive(size_t Index) const { return At(Index).Drive; }
EFI_BLOCK_IO_MEDIA &SimStockStorage::Media(size_t Index) { return At(Index).Media; }
const std::vector<std::vector<uint8_t>> &SimStockStorage::Cdbs(size_t Index) const { return At(Index).Cdbs; }
const std::vector<uint64_t> &SimStockStorage::ScsiTimeouts(size_t Index) const { return At(Index).Timeouts; }
uint64_t SimStockStorage::ZeroReceives(size_t Index) const { return At(Index).ZeroReceives; }
void SimStockStorage::SetIoAlign(size_t Index, uint32_t Align) { At(Index).Scsi.Protocol.IoAlign = Align; }

// Queue on the index of the disk itself, not of a partition, whose own queue is never consulted.
// Key 6 with code 0x29, for example, makes the next command report a reset.
void SimStockStorage::QueueCheckCondition(size_t Index, uint8_t Key, uint8_t Asc, uint8_t Ascq) {
  At(Index).Faults.push_back(QueuedFault{true, Key, Asc, Ascq, 0, EFI_SUCCESS});
}

// Status is returned to the caller unchanged, next to the given adapter status.
void SimStockStorage::QueueAdapterFailure(size_t Index, uint8_t HostAdapterStatus, EFI_STATUS Status) {
  At(Index).Faults.push_back(QueuedFault{false, 0, 0, 0, HostAdapterStatus, Status});
}

}  // namespace sim
