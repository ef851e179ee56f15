// The bridge's pieces on their own: the security protocol commands over
// SCSI I/O (CDB bytes, sense data to EFI statuses, MediaId, alignment) and
// what a device path says about a disk.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "efi/bridge/DiskPath.h"
#include "efi/bridge/ScsiSecurity.h"
#include "platform/Guids.h"
#include "sim/SimDrive.h"
#include "sim/SimFirmware.h"
#include "sim/platform/SimPci.h"
#include "sim/platform/SimStockStorage.h"

namespace {

TEST(ScsiSecurity, Cdb_Spc4SecurityProtocolLayout) {
  sim::SimFirmware Firmware;
  UINT8 Cdb[12];
  // SpecificData as UEFI passes a ComID of 0x07FE: its bytes exchanged.
  BuildSecurityProtocolCdb(Cdb, 0xA2, 0x01, 0xFE07, 0x00010200);
  const UINT8 In[12] = {0xA2, 0x01, 0x07, 0xFE, 0x00, 0x00, 0x00, 0x01, 0x02, 0x00, 0x00, 0x00};
  EXPECT_EQ(std::memcmp(Cdb, In, sizeof(In)), 0);
  BuildSecurityProtocolCdb(Cdb, 0xB5, 0x02, 0x0400, 512);
  const UINT8 Out[12] = {0xB5, 0x02, 0x00, 0x04, 0x00, 0x00, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00};
  EXPECT_EQ(std::memcmp(Cdb, Out, sizeof(Out)), 0);
}

struct CompletionCase {
  const char *Name;
  EFI_STATUS Exec;
  UINT8 Adapter, Target;
  std::vector<UINT8> Sense;
  EFI_STATUS Expected;
  bool Retry;
};

TEST(ScsiSecurity, Completion_StatusesAndSenseMapToEfiStatuses) {
  sim::SimFirmware Firmware;
  const std::vector<UINT8> NoSense;
  auto Fixed = [](UINT8 Key, UINT8 Asc) { return std::vector<UINT8>{0x70, 0, Key, 0, 0, 0, 0, 10, 0, 0, 0, 0, Asc, 0}; };
  auto Descriptor = [](UINT8 Key, UINT8 Asc) { return std::vector<UINT8>{0x72, Key, Asc, 0, 0, 0, 0, 0}; };
  const CompletionCase Cases[] = {
      {"good", EFI_SUCCESS, 0, 0, NoSense, EFI_SUCCESS, false},
      {"underrun reported", EFI_BAD_BUFFER_SIZE, 0x12, 0, NoSense, EFI_SUCCESS, false},
      {"timeout", EFI_TIMEOUT, 0, 0, NoSense, EFI_TIMEOUT, false},
      {"adapter command timeout", EFI_DEVICE_ERROR, 0x09, 0, NoSense, EFI_TIMEOUT, false},
      {"selection timeout", EFI_DEVICE_ERROR, 0x11, 0, NoSense, EFI_TIMEOUT, false},
      {"bus reset", EFI_DEVICE_ERROR, 0x0E, 0, NoSense, EFI_DEVICE_ERROR, false},
      {"busy", EFI_DEVICE_ERROR, 0, 0x08, NoSense, EFI_NOT_READY, false},
      {"queue full at the adapter", EFI_NOT_READY, 0, 0, NoSense, EFI_NOT_READY, false},
      {"not ready", EFI_DEVICE_ERROR, 0, 0x02, Fixed(0x2, 0x04), EFI_NOT_READY, false},
      {"no medium", EFI_DEVICE_ERROR, 0, 0x02, Fixed(0x2, 0x3A), EFI_NO_MEDIA, false},
      {"illegal request", EFI_DEVICE_ERROR, 0, 0x02, Fixed(0x5, 0x20), EFI_UNSUPPORTED, false},
      {"illegal request, descriptor sense", EFI_DEVICE_ERROR, 0, 0x02, Descriptor(0x5, 0x24), EFI_UNSUPPORTED, false},
      {"unit attention after a reset", EFI_DEVICE_ERROR, 0, 0x02, Fixed(0x6, 0x29), EFI_DEVICE_ERROR, true},
      {"unit attention, medium changed", EFI_DEVICE_ERROR, 0, 0x02, Fixed(0x6, 0x28), EFI_MEDIA_CHANGED, true},
      {"data protect is no refused credential", EFI_DEVICE_ERROR, 0, 0x02, Fixed(0x7, 0x27), EFI_DEVICE_ERROR, false},
      {"recovered error", EFI_SUCCESS, 0, 0x02, Fixed(0x1, 0x17), EFI_SUCCESS, false},
      {"check condition without sense", EFI_DEVICE_ERROR, 0, 0x02, NoSense, EFI_DEVICE_ERROR, false},
      {"unknown sense format", EFI_DEVICE_ERROR, 0, 0x02, std::vector<UINT8>{0x7F, 0, 0x5}, EFI_DEVICE_ERROR, false},
      {"device error, good target", EFI_DEVICE_ERROR, 0, 0, NoSense, EFI_DEVICE_ERROR, false},
  };
  for (const CompletionCase &C : Cases) {
    SCOPED_TRACE(C.Name);
    EFI_SCSI_IO_SCSI_REQUEST_PACKET Packet = {};
    Packet.HostAdapterStatus = C.Adapter;
    Packet.TargetStatus = C.Target;
    Packet.SenseDataLength = (UINT8)C.Sense.size();
    BOOLEAN Retry = FALSE;
    EXPECT_EQ(ScsiCompletionStatus(C.Exec, &Packet, C.Sense.data(), &Retry), C.Expected);
    EXPECT_EQ(Retry != 0, C.Retry);
  }
}

// The instance over a stock SCSI disk.
struct ScsiDiskBench {
  sim::SimFirmware Firmware;
  sim::SimPciTopology Pci{Firmware};
  sim::SimStockStorage Stock{Firmware};
  sim::SimDrive Drive;
  size_t Disk = Stock.AddScsiDisk(&Drive, Pci.AddEndpoint(nullptr, 3), 0, 0);
  ScsiSecurityInstance Instance = {};

  ScsiDiskBench() {
    EFI_SCSI_IO_PROTOCOL *ScsiIo = nullptr;
    EFI_BLOCK_IO_PROTOCOL *BlockIo = nullptr;
    Firmware.BootServices()->HandleProtocol(Stock.Handle(Disk), &kEfiScsiIoProtocolGuid, (VOID **)&ScsiIo);
    Firmware.BootServices()->HandleProtocol(Stock.Handle(Disk), &gEfiBlockIoProtocolGuid, (VOID **)&BlockIo);
    InitScsiSecurity(&Instance, ScsiIo, BlockIo);
  }
  EFI_STATUS ReceiveList(UINT8 *Buffer, UINTN Size, UINTN *Transferred, UINT32 MediaId = 0) {
    return Instance.Protocol.ReceiveData(&Instance.Protocol, MediaId, 10000000, 0, 0, Size, Buffer, Transferred);
  }
};

TEST(ScsiSecurity, Receive_ListReachesTheDrive_LengthsFromThePayload) {
  ScsiDiskBench B;
  UINT8 List[512];
  std::memset(List, 0xCC, sizeof(List));
  UINTN Transferred = 0;
  ASSERT_EQ(B.ReceiveList(List, sizeof(List), &Transferred), EFI_SUCCESS);
  // The link reports the whole allocation; the list's own length says 3.
  EXPECT_EQ(Transferred, sizeof(List));
  EXPECT_EQ(List[7], 3);
  EXPECT_EQ(List[8], 0x00);
  EXPECT_EQ(List[9], 0x01);
  EXPECT_EQ(List[10], 0x02);
  EXPECT_EQ(List[11], 0x00);  // padded
  EXPECT_EQ(B.Stock.ScsiTimeouts(B.Disk).back(), 10000000u);
  EXPECT_TRUE(B.Firmware.Errors().empty());
}

TEST(ScsiSecurity, Receive_UnitAttentionRetriedOnce_OtherSenseReported) {
  ScsiDiskBench B;
  UINT8 List[64];
  UINTN Transferred = 0;
  B.Stock.QueueCheckCondition(B.Disk, 0x6, 0x29);
  EXPECT_EQ(B.ReceiveList(List, sizeof(List), &Transferred), EFI_SUCCESS);
  EXPECT_EQ(B.Stock.Cdbs(B.Disk).size(), 2u);
  B.Stock.QueueCheckCondition(B.Disk, 0x6, 0x29);
  B.Stock.QueueCheckCondition(B.Disk, 0x6, 0x29);
  EXPECT_EQ(B.ReceiveList(List, sizeof(List), &Transferred), EFI_DEVICE_ERROR);
  EXPECT_EQ(B.Stock.Cdbs(B.Disk).size(), 4u);
  B.Stock.QueueCheckCondition(B.Disk, 0x2, 0x04, 0x01);
  EXPECT_EQ(B.ReceiveList(List, sizeof(List), &Transferred), EFI_NOT_READY);
  B.Stock.QueueAdapterFailure(B.Disk, 0x0B, EFI_DEVICE_ERROR);
  EXPECT_EQ(B.ReceiveList(List, sizeof(List), &Transferred), EFI_TIMEOUT);
  EXPECT_EQ(B.Stock.Cdbs(B.Disk).size(), 6u);
}

TEST(ScsiSecurity, MediaIdAndPresence_CheckedBeforeAnyCommand) {
  ScsiDiskBench B;
  UINT8 List[64];
  UINTN Transferred = 0;
  EXPECT_EQ(B.ReceiveList(List, sizeof(List), &Transferred, 1), EFI_MEDIA_CHANGED);
  // drivesec names a direct drive's media 0: the media the instance was made
  // on, whatever its id; once the media changes, 0 is refused too.
  B.Stock.Media(B.Disk).MediaId = 4;
  InitScsiSecurity(&B.Instance, B.Instance.ScsiIo, B.Instance.BlockIo);
  EXPECT_EQ(B.ReceiveList(List, sizeof(List), &Transferred, 0), EFI_SUCCESS);
  EXPECT_EQ(B.ReceiveList(List, sizeof(List), &Transferred, 4), EFI_SUCCESS);
  B.Stock.Media(B.Disk).MediaId = 5;
  EXPECT_EQ(B.ReceiveList(List, sizeof(List), &Transferred, 0), EFI_MEDIA_CHANGED);
  EXPECT_EQ(B.Stock.Cdbs(B.Disk).size(), 2u);
  B.Stock.Media(B.Disk).MediaPresent = FALSE;
  EXPECT_EQ(B.ReceiveList(List, sizeof(List), &Transferred, 5), EFI_NO_MEDIA);
  EXPECT_EQ(B.Stock.Cdbs(B.Disk).size(), 2u);
  EXPECT_EQ(B.Instance.Protocol.ReceiveData(&B.Instance.Protocol, 0, 0, 0, 0, sizeof(List), List, nullptr),
            EFI_INVALID_PARAMETER);
}

TEST(ScsiSecurity, MisalignedBuffer_BouncedAndWiped) {
  ScsiDiskBench B;
  B.Stock.SetIoAlign(B.Disk, 16);
  alignas(16) UINT8 Storage[80];
  UINT8 *List = Storage + 3;
  UINTN Transferred = 0;
  std::vector<std::vector<uint8_t>> Freed;
  B.Firmware.SetFreeObserver([&](const sim::PoolAllocation &A, const uint8_t *Bytes) {
    Freed.emplace_back(Bytes, Bytes + A.Size);
  });
  ASSERT_EQ(B.ReceiveList(List, 64, &Transferred), EFI_SUCCESS);
  EXPECT_EQ(List[9], 0x01);
  EXPECT_TRUE(B.Firmware.Errors().empty());  // the device saw aligned buffers only
  ASSERT_EQ(Freed.size(), 1u);
  for (uint8_t Byte : Freed[0]) ASSERT_EQ(Byte, 0);
  EXPECT_EQ(B.Firmware.LiveAllocationCount(), 0u);
}

std::vector<uint8_t> PathOf(std::initializer_list<std::vector<uint8_t>> Nodes) {
  std::vector<uint8_t> Path = sim::AcpiPathNode(sim::kPnp0A03Hid, 0);
  for (const std::vector<uint8_t> &Node : Nodes) Path.insert(Path.end(), Node.begin(), Node.end());
  std::vector<uint8_t> End = sim::EndPathNode();
  Path.insert(Path.end(), End.begin(), End.end());
  return Path;
}

struct PathCase {
  const char *Name;
  std::vector<uint8_t> Path;
  EFI_STATUS Status;
  UINT32 Kind;
  BOOLEAN Partition;
  UINT8 Port, Multiplier, LongTimeout;
  size_t BlockBytes;  // the path's last bytes the device block holds
};

TEST(DiskPath, Classify_KindPortsTimeoutAndDeviceBlockFromThePath) {
  sim::SimFirmware Firmware;
  const std::vector<uint8_t> Pci = sim::PciPathNode(0x1F, 2);
  const std::vector<uint8_t> Scsi = {3, 0x02, 8, 0, 1, 0, 0, 0};
  const std::vector<uint8_t> Usb = {3, 0x05, 6, 0, 2, 0};
  const std::vector<uint8_t> Sd = {3, 0x1A, 5, 0, 0};
  std::vector<uint8_t> HardDrive(42, 0);
  HardDrive[0] = 4, HardDrive[1] = 1, HardDrive[2] = 42;
  std::vector<uint8_t> Long(70, 0);
  Long[0] = 3, Long[1] = 0x13, Long[2] = 70;  // an iSCSI node with a long name
  const PathCase Cases[] = {
      {"SATA port", PathOf({Pci, {3, 0x12, 10, 0, 3, 0, 0xFF, 0xFF, 0, 0}}), EFI_SUCCESS, 1, 0, 3, 0, 0, 0},
      {"behind a port multiplier", PathOf({Pci, {3, 0x12, 10, 0, 1, 0, 2, 0, 0, 0}}), EFI_SUCCESS, 1, 0, 1, 2, 0, 0},
      {"port beyond a record", PathOf({Pci, {3, 0x12, 10, 0, 0, 1, 0xFF, 0xFF, 0, 0}}), EFI_UNSUPPORTED, 0, 0, 0, 0,
       0, 0},
      {"NVMe namespace", PathOf({Pci, {3, 0x17, 16, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}}), EFI_SUCCESS, 2, 0, 0,
       0, 0, 0},
      {"SCSI", PathOf({Pci, Scsi}), EFI_SUCCESS, 3, 0, 0, 0, 1, 12},
      {"USB behind PCI", PathOf({Pci, Usb, Scsi}), EFI_SUCCESS, 3, 0, 0, 0, 1, 18},
      {"SD card", PathOf({Pci, Sd}), EFI_SUCCESS, 3, 0, 0, 0, 0, 9},
      {"slow node above the last PCI node", PathOf({Usb, Pci, Sd}), EFI_SUCCESS, 3, 0, 0, 0, 0, 9},
      {"too long for a device block", PathOf({Pci, Long}), EFI_SUCCESS, 3, 0, 0, 0, 1, 0},
      {"partition", PathOf({Pci, Scsi, HardDrive}), EFI_SUCCESS, 3, 1, 0, 0, 1, 0},
      {"malformed", PathOf({Pci, {3, 0x02, 2, 0}}), EFI_INVALID_PARAMETER, 0, 0, 0, 0, 0, 0},
  };
  for (const PathCase &C : Cases) {
    SCOPED_TRACE(C.Name);
    DiskPathInfo Info;
    ASSERT_EQ(ClassifyDiskPath((const EFI_DEVICE_PATH_PROTOCOL *)C.Path.data(), &Info), C.Status);
    if (C.Status != EFI_SUCCESS) continue;
    EXPECT_EQ(Info.Kind, C.Kind);
    EXPECT_EQ(Info.Partition, C.Partition);
    EXPECT_EQ(Info.Port, C.Port);
    EXPECT_EQ(Info.PortMultiplierPort, C.Multiplier);
    EXPECT_EQ(Info.LongTimeout, C.LongTimeout);
    if (C.Kind == 3 && !C.Partition) {
      // The nodes below the PCI node and the end node, then zeros.
      std::vector<uint8_t> Expected(kDeviceBlockSize, 0);
      std::copy(C.Path.end() - C.BlockBytes, C.Path.end(), Expected.begin());
      EXPECT_EQ(std::vector<uint8_t>(Info.DeviceBlock, Info.DeviceBlock + kDeviceBlockSize), Expected);
    }
  }
}

}  // namespace
