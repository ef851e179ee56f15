// The storage bridge on the simulated firmware, with disks as stock storage
// drivers publish them: a SATA drive behind a port multiplier, an NVMe
// namespace with the storage security protocol, a SCSI disk with SCSI I/O
// only, a partition, and drives without TCG support. The firmware connects
// the disks through the bridge's Driver Binding; drivesec is reached only
// through what it installs.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "efi/bridge/DiskPath.h"
#include "efi/bridge/StorageBridge.h"
#include "firmware/Guids.h"
#include "platform/Guids.h"
#include "records/DriveContext.h"
#include "records/DriverState.h"
#include "sim/ScenarioChecks.h"
#include "sim/SimPlatform.h"

namespace {

using sim::SmmMessageKind;

constexpr UINT64 kSixteenSeconds = 160000000;

struct BridgeBench {
  sim::SimPlatform Platform;
  EFI_HANDLE Image = nullptr;

  EFI_BOOT_SERVICES *Bs() { return Platform.Firmware().BootServices(); }
  sim::SimStockStorage &Stock() { return Platform.StockStorage(); }

  EFI_STATUS LoadBridge() {
    Image = Platform.Firmware().CreateHandle();
    return BridgeEntry(Image);
  }
  EFI_STATUS Connect(size_t Disk) { return Bs()->ConnectController(Stock().Handle(Disk), nullptr, nullptr, FALSE); }
  EFI_STATUS Disconnect(size_t Disk) { return Bs()->DisconnectController(Stock().Handle(Disk), nullptr, nullptr); }

  DriveSecurityProtocol *Security(size_t Disk) {
    return (DriveSecurityProtocol *)Platform.Firmware().ProtocolInterface(Stock().Handle(Disk),
                                                                          gDriveSecurityProtocolGuid);
  }
  bool Holds(size_t Disk) {
    return Platform.Firmware().OpenByDriver(Stock().Handle(Disk), gEfiStorageSecurityCommandProtocolGuid, Image);
  }
  size_t BridgeDriveCount() {
    size_t N = 0;
    for (BridgeDrive *D = BridgeDrives(); D != nullptr; D = D->Next) N++;
    return N;
  }

  // What drivesec and the bridge keep on purpose for the drives the bridge holds.
  std::string Leaks() {
    std::vector<const void *> Kept = sim::DriverKeptAllocations(nullptr);
    for (BridgeDrive *D = BridgeDrives(); D != nullptr; D = D->Next) {
      Kept.push_back(D);
      StorageDeviceRecord *Record = BridgeDriveRecord(D);
      Kept.push_back(*RecordInstanceSlot(Record, D->Kind));
      Kept.push_back(Platform.Firmware().ProtocolInterface(D->Handle, gPsidRevertProtocolGuid));
      if (DriveContext *Context = *RecordContextSlot(Record, D->Kind)) {
        Kept.push_back(Context);
        Kept.push_back(Context->Msid);
      }
    }
    return sim::AllocatedBeyond(Platform.Firmware(), Kept);
  }
  std::string Problems() {
    return Platform.Violations() + Platform.OpenSessions() + Platform.RefusedCalls() + Platform.SmmRejections() +
           Leaks();
  }
};

const sim::SmmDriveRecordSeen *RecordOfKind(const sim::SimSmm &Smm, uint32_t Kind) {
  for (const sim::SmmDriveRecordSeen &R : Smm.DriveRecords()) {
    if (R.Kind == Kind) return &R;
  }
  return nullptr;
}

UINT16 Status(DriveSecurityProtocol *Security) {
  UINT16 Word = 0;
  EXPECT_EQ(Security->GetStatus(Security, &Word), EFI_SUCCESS);
  return Word;
}

// One machine with every kind of disk, drivesec loaded before the bridge.
struct StockMachine : BridgeBench {
  sim::SimPciDevice *Ahci, *Nvme, *VirtioScsi;
  size_t Sata, Namespace, Scsi, Partition, SataWithoutTcg, ScsiWithoutTcg, Plain;

  StockMachine() {
    sim::DriveConfig SataConfig;
    SataConfig.mediaId = 7;  // a port drive's commands carry Block I/O's MediaId
    Ahci = &Platform.NewEndpoint(nullptr);
    sim::SimPciDevice &Bridge = Platform.Pci().AddBridge(nullptr, 20);
    Nvme = &Platform.Pci().AddEndpoint(&Bridge, 0, 0, 0x010802);
    VirtioScsi = &Platform.NewEndpoint(nullptr);
    sim::DriveConfig Opalite;
    Opalite.ssc = sim::Ssc::Opalite;
    sim::DriveConfig Pyrite;
    Pyrite.ssc = sim::Ssc::Pyrite2;
    Sata = Stock().AddSataDisk(&Platform.NewDrive(SataConfig), *Ahci, 1, 2);
    Namespace = Stock().AddNvmeNamespace(Platform.NewDrive(Opalite), *Nvme, 1);
    Scsi = Stock().AddScsiDisk(&Platform.NewDrive(Pyrite), *VirtioScsi, 0, 0);
    Partition = Stock().AddPartition(Scsi);
    SataWithoutTcg = Stock().AddSataDisk(nullptr, *Ahci, 0, sim::kSataDirect);
    ScsiWithoutTcg = Stock().AddScsiDisk(nullptr, *VirtioScsi, 1, 0);
    Plain = Stock().AddPlainDisk(*VirtioScsi);
  }
};

TEST(StorageBridgeE2e, StockDisks_EachKindRegisteredFromItsPath_RefusedAndSkippedOnesLeftAlone) {
  StockMachine M;
  ASSERT_EQ(M.Platform.Boot(), EFI_SUCCESS);
  M.Platform.EndOfDxe();
  ASSERT_EQ(M.LoadBridge(), EFI_SUCCESS);
  for (size_t Disk : {M.Sata, M.Namespace, M.Scsi}) {
    SCOPED_TRACE(Disk);
    EXPECT_EQ(M.Connect(Disk), EFI_SUCCESS);
    ASSERT_NE(M.Security(Disk), nullptr);
    EXPECT_TRUE(M.Holds(Disk));
  }
  // Refused at discovery: after one probe nothing is left of them.
  for (size_t Disk : {M.SataWithoutTcg, M.ScsiWithoutTcg}) {
    SCOPED_TRACE(Disk);
    EXPECT_NE(M.Connect(Disk), EFI_SUCCESS);
    EXPECT_EQ(M.Security(Disk), nullptr);
    EXPECT_FALSE(M.Platform.Firmware().OpenByDriver(M.Stock().Handle(Disk), gEfiStorageSecurityCommandProtocolGuid));
  }
  EXPECT_EQ(M.Stock().ZeroReceives(M.SataWithoutTcg), 1u);
  EXPECT_FALSE(M.Platform.Firmware().HasProtocol(M.Stock().Handle(M.ScsiWithoutTcg),
                                                  gEfiStorageSecurityCommandProtocolGuid));
  EXPECT_EQ(M.Stock().Cdbs(M.ScsiWithoutTcg).size(), 1u);
  // Not a disk the bridge takes: a partition (although it carries the SCSI
  // I/O), a disk with neither protocol.
  for (size_t Disk : {M.Partition, M.Plain}) {
    EXPECT_EQ(M.Connect(Disk), EFI_NOT_FOUND);
    EXPECT_EQ(M.Security(Disk), nullptr);
  }
  EXPECT_EQ(M.Stock().Cdbs(M.Scsi).size(), M.Stock().Drive(M.Scsi)->ReceiveCount() +
                                               M.Stock().Drive(M.Scsi)->SendCount());
  EXPECT_EQ(M.BridgeDriveCount(), 3u);

  // The records, as drivesec describes them to SMM.
  const sim::SimSmm &Smm = M.Platform.Smm();
  const sim::SmmDriveRecordSeen *Port = RecordOfKind(Smm, kDeviceKindPort);
  ASSERT_NE(Port, nullptr);
  EXPECT_EQ(Port->Port, 1);
  EXPECT_EQ(Port->PortMultiplierPort, 2);
  EXPECT_EQ(Port->Device, M.Ahci->Device());
  EXPECT_EQ(Port->DeviceHandle, (uint64_t)(uintptr_t)M.Stock().Handle(M.Sata));
  const sim::SmmDriveRecordSeen *Controller = RecordOfKind(Smm, kDeviceKindController);
  ASSERT_NE(Controller, nullptr);
  EXPECT_EQ(Controller->Bus, M.Nvme->Bus());
  EXPECT_EQ(Controller->DeviceHandle, (uint64_t)(uintptr_t)M.Stock().Handle(M.Namespace));
  const sim::SmmDriveRecordSeen *Direct = RecordOfKind(Smm, kDeviceKindDirect);
  ASSERT_NE(Direct, nullptr);
  EXPECT_EQ(Direct->Device, M.VirtioScsi->Device());
  EXPECT_EQ(Direct->LongTimeout, 1);  // SCSI may be a network away
  const uint8_t ScsiNode[12] = {MESSAGING_DEVICE_PATH, 0x02, 8, 0, 0, 0, 0, 0, 0x7F, 0xFF, 4, 0};
  EXPECT_EQ(std::memcmp(Direct->DeviceBlock.data(), ScsiNode, sizeof(ScsiNode)), 0);
  EXPECT_EQ(Smm.DriveRecords().size(), 3u);

  // The namespace's controller is published for the ReadyToBoot capture.
  auto *Published = (ControllerRecord *)M.Platform.Firmware().ProtocolInterface(M.Nvme->Handle(),
                                                                                gStorageControllerProtocolGuid);
  ASSERT_NE(Published, nullptr);
  EXPECT_EQ(RecordDriveHandle(AsStorageRecord(Published), kDeviceKindController), M.Stock().Handle(M.Namespace));

  // A second connect registers nothing again.
  uint64_t Receives = M.Stock().Drive(M.Sata)->ReceiveCount();
  EXPECT_NE(M.Connect(M.Sata), EFI_SUCCESS);
  EXPECT_EQ(M.Stock().Drive(M.Sata)->ReceiveCount(), Receives);

  M.Platform.ReadyToBoot();
  bool NvmeCaptured = false;
  for (const sim::SmmPciRegister &R : Smm.PciRegisters()) {
    NvmeCaptured |= ((R.Address >> 16) & 0xFFFF) == (uint32_t)(M.Nvme->Bus() << 8 | M.Nvme->Device() << 0);
  }
  EXPECT_TRUE(NvmeCaptured);
  EXPECT_EQ(M.Problems(), "");

  // Stopping lets go of everything: drivesec's protocols, the bridge's own
  // instance, the controller record, the memory.
  for (size_t Disk : {M.Sata, M.Namespace, M.Scsi}) {
    EXPECT_EQ(M.Disconnect(Disk), EFI_SUCCESS);
    EXPECT_EQ(M.Security(Disk), nullptr);
    EXPECT_FALSE(M.Holds(Disk));
  }
  EXPECT_FALSE(M.Platform.Firmware().HasProtocol(M.Stock().Handle(M.Scsi), gEfiStorageSecurityCommandProtocolGuid));
  EXPECT_FALSE(M.Platform.Firmware().HasProtocol(M.Nvme->Handle(), gStorageControllerProtocolGuid));
  EXPECT_EQ(M.BridgeDriveCount(), 0u);
  EXPECT_EQ(M.Problems(), "");
}

TEST(StorageBridgeE2e, ScsiDisk_LifecycleOverSecurityProtocolCommands_InTheirSpc4Form) {
  StockMachine M;
  ASSERT_EQ(M.Platform.Boot(), EFI_SUCCESS);
  ASSERT_EQ(M.LoadBridge(), EFI_SUCCESS);
  ASSERT_EQ(M.Connect(M.Scsi), EFI_SUCCESS);
  DriveSecurityProtocol *Security = M.Security(M.Scsi);
  ASSERT_NE(Security, nullptr);
  char Admin[] = "correct horse battery";
  ASSERT_EQ(Security->SetPassword(Security, DRIVE_PASSWORD_ADMIN, Admin), EFI_SUCCESS);
  sim::SimDrive &Drive = *M.Stock().Drive(M.Scsi);
  Drive.PowerCycle();
  EXPECT_EQ(Status(Security) & DRIVE_STATUS_LOCKED, DRIVE_STATUS_LOCKED);
  EXPECT_TRUE(Drive.ReadsRefused());
  char Wrong[] = "wrong";
  EXPECT_EQ(Security->Unlock(Security, DRIVE_PASSWORD_ADMIN, Wrong), EFI_ACCESS_DENIED);
  ASSERT_EQ(Security->Unlock(Security, DRIVE_PASSWORD_ADMIN, Admin), EFI_SUCCESS);
  EXPECT_FALSE(Drive.ReadsRefused());

  const std::vector<std::vector<uint8_t>> &Cdbs = M.Stock().Cdbs(M.Scsi);
  ASSERT_FALSE(Cdbs.empty());
  size_t ComPackets = 0;
  for (size_t I = 0; I < Cdbs.size(); I++) {
    const std::vector<uint8_t> &Cdb = Cdbs[I];
    SCOPED_TRACE(I);
    ASSERT_EQ(Cdb.size(), 12u);
    EXPECT_TRUE(Cdb[0] == 0xA2 || Cdb[0] == 0xB5);
    EXPECT_EQ(Cdb[4], 0);  // INC_512 clear: lengths in bytes
    if (Cdb[1] == 1) {
      // Level 0 discovery at ComID 0x0001, ComPackets at the drive's 0x07FE,
      // most significant byte first.
      uint16_t ComId = (uint16_t)(Cdb[2] << 8 | Cdb[3]);
      EXPECT_TRUE(ComId == 0x0001 || ComId == 0x07FE) << ComId;
      ComPackets += ComId == 0x07FE;
      EXPECT_EQ(M.Stock().ScsiTimeouts(M.Scsi)[I], kSixteenSeconds);
    }
  }
  EXPECT_GT(ComPackets, 10u);
  EXPECT_EQ(Cdbs[0][0], 0xA2);  // the protocol list first, protocol 0
  EXPECT_EQ(Cdbs[0][1], 0x00);
  EXPECT_EQ(M.Problems(), "");
}

// Loaded before drivesec, the bridge keeps what it found and registers it
// once drivesec has finished its entry point: the drives are described to
// SMM, which an attach from inside the protocol's installation would miss.
TEST(StorageBridgeE2e, BridgeBeforeDrivesec_DrivesRegisteredAfterItsEntryPoint) {
  StockMachine M;
  ASSERT_EQ(M.LoadBridge(), EFI_SUCCESS);
  for (size_t Disk : {M.Sata, M.Namespace, M.Scsi, M.SataWithoutTcg}) {
    EXPECT_EQ(M.Connect(Disk), EFI_SUCCESS);
  }
  EXPECT_EQ(M.Stock().Drive(M.Sata)->ReceiveCount(), 0u);
  ASSERT_EQ(M.Platform.Boot(), EFI_SUCCESS);
  EXPECT_EQ(M.Security(M.Sata), nullptr);  // not inside the installation
  M.Platform.Firmware().TimerTick();
  for (size_t Disk : {M.Sata, M.Namespace, M.Scsi}) {
    EXPECT_NE(M.Security(Disk), nullptr);
  }
  EXPECT_EQ(M.Security(M.SataWithoutTcg), nullptr);
  EXPECT_FALSE(M.Holds(M.SataWithoutTcg));
  EXPECT_EQ(M.BridgeDriveCount(), 3u);
  EXPECT_EQ(M.Platform.Smm().AcceptedCount(SmmMessageKind::DriveRecord), 3u);
  EXPECT_EQ(M.Platform.Firmware().OpenEventCount(), 2u);  // drivesec's EndOfDxe and ReadyToBoot
  EXPECT_EQ(M.Problems(), "");
}

TEST(StorageBridgeE2e, DisksOtherDriversOwn_LeftToThem) {
  StockMachine M;
  ASSERT_EQ(M.Platform.Boot(), EFI_SUCCESS);
  ASSERT_EQ(M.LoadBridge(), EFI_SUCCESS);
  // Another driver holds the SATA drive's protocol.
  EFI_HANDLE Other = M.Platform.Firmware().CreateHandle();
  VOID *Interface = nullptr;
  ASSERT_EQ(M.Bs()->OpenProtocol(M.Stock().Handle(M.Sata), &gEfiStorageSecurityCommandProtocolGuid, &Interface, Other,
                                 M.Stock().Handle(M.Sata), EFI_OPEN_PROTOCOL_BY_DRIVER),
            EFI_SUCCESS);
  auto *Binding = (EFI_DRIVER_BINDING_PROTOCOL *)M.Platform.Firmware().ProtocolInterface(
      M.Image, kEfiDriverBindingProtocolGuid);
  ASSERT_NE(Binding, nullptr);
  EXPECT_EQ(Binding->Supported(Binding, M.Stock().Handle(M.Sata), nullptr), EFI_ACCESS_DENIED);
  // A drivesec-aware storage driver registered the namespace itself.
  DriveSecurityProtocol Registered = {};
  EFI_HANDLE Namespace = M.Stock().Handle(M.Namespace);
  ASSERT_EQ(M.Platform.Firmware().Install(&Namespace, gDriveSecurityProtocolGuid, &Registered), EFI_SUCCESS);
  EXPECT_EQ(M.Connect(M.Namespace), EFI_NOT_FOUND);
  EXPECT_EQ(M.Stock().Drive(M.Namespace)->ReceiveCount(), 0u);
  EXPECT_EQ(M.BridgeDriveCount(), 0u);
}

TEST(StorageBridgeE2e, TwoNamespacesOfOneController_ControllerRecordPassesToTheSecondWhenTheFirstStops) {
  BridgeBench B;
  sim::SimPciDevice &Nvme = B.Platform.NewEndpoint(nullptr);
  size_t First = B.Stock().AddNvmeNamespace(B.Platform.NewDrive(), Nvme, 1);
  size_t Second = B.Stock().AddNvmeNamespace(B.Platform.NewDrive(), Nvme, 2);
  ASSERT_EQ(B.Platform.Boot(), EFI_SUCCESS);
  ASSERT_EQ(B.LoadBridge(), EFI_SUCCESS);
  ASSERT_EQ(B.Connect(First), EFI_SUCCESS);
  ASSERT_EQ(B.Connect(Second), EFI_SUCCESS);
  auto Published = [&] {
    auto *Record = (ControllerRecord *)B.Platform.Firmware().ProtocolInterface(Nvme.Handle(),
                                                                               gStorageControllerProtocolGuid);
    return Record != nullptr ? RecordDriveHandle(AsStorageRecord(Record), kDeviceKindController) : nullptr;
  };
  EXPECT_EQ(Published(), B.Stock().Handle(First));
  ASSERT_EQ(B.Disconnect(First), EFI_SUCCESS);
  EXPECT_EQ(Published(), B.Stock().Handle(Second));
  EXPECT_NE(B.Security(Second), nullptr);
  ASSERT_EQ(B.Disconnect(Second), EFI_SUCCESS);
  EXPECT_EQ(Published(), nullptr);
  EXPECT_EQ(B.Problems(), "");
}

}  // namespace
