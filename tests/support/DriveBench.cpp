#include "tests/support/DriveBench.h"

#include <algorithm>
#include <cstdio>
#include <iostream>

#include "drive/BringUp.h"
#include "firmware/DriverEntry.h"
#include "firmware/Guids.h"
#include "platform/Guids.h"
#include "records/SessionRecords.h"
#include "tests/support/ScenarioChecks.h"

namespace bench {

struct DriveBench::Slot {
  explicit Slot(const sim::DriveConfig &Config, UINT32 RecordKind) : Drive(Config), Kind(RecordKind) {}

  sim::SimDrive Drive;
  UINT32 Kind;
  EFI_HANDLE DeviceHandle = nullptr;
  EFI_HANDLE ControllerHandle = nullptr;
  // Kind 1.
  EFI_BLOCK_IO_MEDIA Media = {};
  EFI_BLOCK_IO_PROTOCOL BlockIo = {};
  PortControllerRecord PortController = {};
  PortDeviceRecord Port = {};
  // Kind 2.
  ControllerRecord Controller = {};
  ControllerDeviceEntry Entry = {};
  // Kind 3.
  DirectDeviceRecord Direct = {};
};

namespace {

const ::testing::TestResult *CurrentResult() {
  const ::testing::TestInfo *Info = ::testing::UnitTest::GetInstance()->current_test_info();
  return Info != nullptr ? Info->result() : nullptr;
}

}  // namespace

DriveBench::DriveBench() {
  ForgetDriverState();
  TakeAllocationSnapshot();
  if (const ::testing::TestResult *Result = CurrentResult()) {
    FirstResultPart_ = Result->total_part_count();
  }
}

DriveBench::DriveBench(const sim::DriveConfig &Config, UINT32 Kind) : DriveBench() { AddDrive(Config, Kind); }

DriveBench::~DriveBench() {
  // Only the failures seen while this bench lived: a loop of benches in one
  // test prints the trace of the one that failed.
  if (const ::testing::TestResult *Result = CurrentResult()) {
    for (int I = FirstResultPart_; I < Result->total_part_count(); I++) {
      if (Result->GetTestPartResult(I).failed()) {
        std::cout << Traces();
        break;
      }
    }
  }
  ForgetDriverState();
}

size_t DriveBench::AddDrive(const sim::DriveConfig &Config, UINT32 Kind) {
  Slots_.push_back(std::make_unique<Slot>(Config, Kind));
  Build(*Slots_.back());
  return Slots_.size() - 1;
}

void DriveBench::Build(Slot &S) {
  S.DeviceHandle = Firmware_.CreateHandle();
  switch (S.Kind) {
    case kDeviceKindPort:
      S.ControllerHandle = Firmware_.CreateHandle();
      S.Media.MediaId = S.Drive.Config().mediaId;
      S.Media.MediaPresent = TRUE;
      S.Media.BlockSize = 512;
      S.BlockIo.Media = &S.Media;
      S.PortController.ControllerHandle = S.ControllerHandle;
      S.Port.DeviceHandle = S.DeviceHandle;
      S.Port.StorageSecurity = S.Drive.Protocol();
      S.Port.BlockIo = &S.BlockIo;
      S.Port.Controller = &S.PortController;
      EXPECT_EQ(Firmware_.Install(&S.DeviceHandle, gEfiStorageSecurityCommandProtocolGuid, S.Drive.Protocol()),
                EFI_SUCCESS);
      EXPECT_EQ(Firmware_.Install(&S.DeviceHandle, gEfiBlockIoProtocolGuid, &S.BlockIo), EFI_SUCCESS);
      break;
    case kDeviceKindController:
      S.ControllerHandle = Firmware_.CreateHandle();
      S.Controller.ControllerHandle = S.ControllerHandle;
      S.Entry.DeviceHandle = S.DeviceHandle;
      S.Drive.BindInterface(&S.Entry.StorageSecurity);
      // A one-entry circular list.
      S.Controller.DeviceList.ForwardLink = &S.Entry.Link;
      S.Controller.DeviceList.BackLink = &S.Entry.Link;
      S.Entry.Link.ForwardLink = &S.Controller.DeviceList;
      S.Entry.Link.BackLink = &S.Controller.DeviceList;
      EXPECT_EQ(Firmware_.Install(&S.DeviceHandle, gEfiStorageSecurityCommandProtocolGuid, &S.Entry.StorageSecurity),
                EFI_SUCCESS);
      EXPECT_EQ(Firmware_.Install(&S.ControllerHandle, gStorageControllerProtocolGuid, &S.Controller), EFI_SUCCESS);
      break;
    case kDeviceKindDirect:
      S.Direct.DeviceHandle = S.DeviceHandle;
      S.Direct.StorageSecurity = S.Drive.Protocol();
      S.Direct.LongTimeout = 1;
      break;
    default:
      ADD_FAILURE() << "the bench builds records of kind 1, 2 and 3 only, not " << S.Kind;
  }
}

DriveBench::Slot &DriveBench::At(size_t Index) {
  if (Index >= Slots_.size()) {
    std::cerr << "DriveBench: no drive " << Index << "\n";
    std::abort();
  }
  return *Slots_[Index];
}

const DriveBench::Slot &DriveBench::At(size_t Index) const { return const_cast<DriveBench *>(this)->At(Index); }

sim::SimDrive &DriveBench::Drive(size_t Index) { return At(Index).Drive; }
UINT32 DriveBench::Kind(size_t Index) const { return At(Index).Kind; }
EFI_HANDLE DriveBench::DriveHandle(size_t Index) { return At(Index).DeviceHandle; }
EFI_HANDLE DriveBench::ControllerHandle(size_t Index) { return At(Index).ControllerHandle; }

StorageDeviceRecord *DriveBench::Record(size_t Index) {
  Slot &S = At(Index);
  switch (S.Kind) {
    case kDeviceKindPort:
      return AsStorageRecord(&S.Port);
    case kDeviceKindController:
      return AsStorageRecord(&S.Controller);
    default:
      return AsStorageRecord(&S.Direct);
  }
}

PortDeviceRecord &DriveBench::PortRecord(size_t Index) {
  EXPECT_EQ(At(Index).Kind, (UINT32)kDeviceKindPort);
  return At(Index).Port;
}

DirectDeviceRecord &DriveBench::DirectRecord(size_t Index) {
  EXPECT_EQ(At(Index).Kind, (UINT32)kDeviceKindDirect);
  return At(Index).Direct;
}

EFI_STATUS DriveBench::BringUp(size_t Index) { return BringUpDrive(Record(Index), Kind(Index)); }

DriveContext *DriveBench::Context(size_t Index) {
  DriveContext **Slot = RecordContextSlot(Record(Index), Kind(Index));
  return Slot != nullptr ? *Slot : nullptr;
}

void DriveBench::PowerCycle(size_t Index) { Drive(Index).PowerCycle(); }

void DriveBench::TakeAllocationSnapshot() {
  Snapshot_.clear();
  for (const sim::PoolAllocation &A : Firmware_.LiveAllocations()) {
    Snapshot_.push_back(A.Address);
  }
}

std::vector<const sim::SimDrive *> DriveBench::Drives() const {
  std::vector<const sim::SimDrive *> Drives;
  for (const std::unique_ptr<Slot> &S : Slots_) {
    Drives.push_back(&S->Drive);
  }
  return Drives;
}

::testing::AssertionResult DriveBench::NoViolations() { return NoViolationsOn(Drives()); }
::testing::AssertionResult DriveBench::NoOpenSession() { return NoOpenSessionOn(Drives()); }
::testing::AssertionResult DriveBench::NoRefusedCall() { return NoRefusedCallIn(Firmware_); }

::testing::AssertionResult DriveBench::NoLeak() {
  std::vector<const void *> Expected = Snapshot_;
  Expected.push_back(gSessionState);
  Expected.push_back(gComBuffer);
  for (size_t I = 0; I < Slots_.size(); I++) {
    if (DriveContext *C = Context(I)) {
      Expected.push_back(C);
      Expected.push_back(C->Msid);
    }
  }
  return NothingAllocatedBut(Firmware_, Expected);
}

::testing::AssertionResult DriveBench::Clean() {
  return AllPass({NoViolations(), NoOpenSession(), NoRefusedCall(), NoLeak()});
}

std::string DriveBench::Traces() {
  std::string Out;
  for (size_t I = 0; I < Slots_.size(); I++) {
    Out += "---- trace of drive " + std::to_string(I) + " ----\n" + Slots_[I]->Drive.Trace() + "\n";
  }
  return Out;
}

std::string Hex(const void *Data, size_t Length) {
  std::string Out;
  const uint8_t *Bytes = (const uint8_t *)Data;
  for (size_t I = 0; I < Length; I++) {
    char Byte[4];
    std::snprintf(Byte, sizeof(Byte), "%02x", Bytes[I]);
    if (I != 0) {
      Out += ' ';
    }
    Out += Byte;
  }
  return Out;
}

std::string Hex(const std::vector<uint8_t> &Bytes) { return Hex(Bytes.data(), Bytes.size()); }

}  // namespace bench
