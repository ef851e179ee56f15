#include "tests/support/PlatformBench.h"

#include <algorithm>
#include <cstdio>
#include <iostream>

#include "firmware/DriverEntry.h"
#include "firmware/DriverState.h"
#include "platform/Guids.h"
#include "records/DriveContext.h"
#include "records/SessionRecords.h"
#include "tests/support/ScenarioChecks.h"

namespace bench {

PlatformBench::PlatformBench(const PlatformOptions &Options) {
  ForgetDriverState();
  Pci_ = std::make_unique<sim::SimPciTopology>(Firmware_);
  Storage_ = std::make_unique<sim::SimStorage>(Firmware_);
  if (Options.InstallSmm) {
    EXPECT_EQ(Smm_.Install(Firmware_), EFI_SUCCESS);
  }
}

PlatformBench::~PlatformBench() {
  if (::testing::Test::HasFailure()) {
    std::cout << Traces();
  }
  ForgetDriverState();
}

sim::SimDrive &PlatformBench::NewDrive(const sim::DriveConfig &Config) {
  Drives_.push_back(std::make_unique<sim::SimDrive>(Config));
  return *Drives_.back();
}

sim::SimPciDevice &PlatformBench::NewEndpoint(sim::SimPciDevice *Parent) {
  return Pci_->AddEndpoint(Parent, NextDevice_++);
}

size_t PlatformBench::AddRootPortDrive(const sim::DriveConfig &Config, uint8_t Port, uint8_t PortMultiplierPort) {
  return Storage_->AddPortDrive(NewDrive(Config), NewEndpoint(nullptr), Port, PortMultiplierPort);
}

size_t PlatformBench::AddControllerDrive(unsigned Bridges, const sim::DriveConfig &Config) {
  sim::SimPciDevice *Parent = nullptr;
  for (unsigned I = 0; I < Bridges; I++) {
    Parent = &Pci_->AddBridge(Parent, NextDevice_++);
  }
  return Storage_->AddControllerDrive(&NewDrive(Config), NewEndpoint(Parent));
}

size_t PlatformBench::AddEmptyController() { return Storage_->AddControllerDrive(nullptr, NewEndpoint(nullptr)); }

std::array<uint8_t, kDeviceBlockSize> PlatformBench::DeviceBlockFor(size_t Index) {
  std::array<uint8_t, kDeviceBlockSize> Block{};
  for (size_t I = 0; I < Block.size(); I++) {
    Block[I] = (uint8_t)(0x40 + Index * 7 + I);
  }
  return Block;
}

size_t PlatformBench::AddDirectDrive(const sim::DriveConfig &Config, uint8_t LongTimeout) {
  sim::SimDrive &Drive = NewDrive(Config);
  return Storage_->AddDirectDrive(Drive, NewEndpoint(nullptr), LongTimeout, DeviceBlockFor(Storage_->Count()));
}

EFI_STATUS PlatformBench::Boot() { return DriverEntry(Firmware_.CreateHandle(), Firmware_.SystemTable()); }

void PlatformBench::EndOfDxe() { Firmware_.SignalEventGroup(gEfiEndOfDxeEventGroupGuid); }

void PlatformBench::ReadyToBoot() { Firmware_.SignalEventGroup(gEfiEventReadyToBootGuid); }

std::vector<const sim::SimDrive *> PlatformBench::Drives() const {
  std::vector<const sim::SimDrive *> Drives;
  for (const std::unique_ptr<sim::SimDrive> &Drive : Drives_) {
    Drives.push_back(Drive.get());
  }
  return Drives;
}

::testing::AssertionResult PlatformBench::NoViolations() { return NoViolationsOn(Drives()); }
::testing::AssertionResult PlatformBench::NoOpenSession() { return NoOpenSessionOn(Drives()); }
::testing::AssertionResult PlatformBench::NoRefusedCall() { return NoRefusedCallIn(Firmware_); }

::testing::AssertionResult PlatformBench::NoSmmRejection() {
  std::vector<std::string> Rejections = Smm_.Rejections();
  if (Rejections.empty()) {
    return ::testing::AssertionSuccess();
  }
  ::testing::AssertionResult Result = ::testing::AssertionFailure();
  Result << "SMM messages refused by the handler:\n";
  for (const std::string &R : Rejections) {
    Result << "  " << R << "\n";
  }
  return Result;
}

::testing::AssertionResult PlatformBench::NoLeak() {
  std::vector<const void *> Kept = {gDriver.Registration, gDriver.SmmCommBuffer, gDriver.SmmReservedBuffer,
                                    gSessionState, gComBuffer};
  for (size_t I = 0; I < Storage_->Count(); I++) {
    Kept.push_back(Storage_->InstanceSlot(I));
    Kept.push_back(Storage_->PsidRevert(I));
    if (DriveContext *Context = Storage_->ContextSlot(I)) {
      Kept.push_back(Context);
      Kept.push_back(Context->Msid);
    }
  }
  return NothingAllocatedBut(Firmware_, Kept);
}

::testing::AssertionResult PlatformBench::Clean() {
  return AllPass({NoViolations(), NoOpenSession(), NoRefusedCall(), NoSmmRejection(), NoLeak()});
}

std::string PlatformBench::Traces() {
  std::string Out;
  for (size_t I = 0; I < Storage_->Count(); I++) {
    if (sim::SimDrive *Drive = Storage_->Drive(I)) {
      Out += "---- " + Storage_->Describe(I) + " ----\n" + Drive->Trace() + "\n";
    }
  }
  return Out;
}

Password::Password(const std::string &Text) : PasswordBuffer(Text) { EXPECT_LE(Text.size(), 32u); }

PasswordPair::PasswordPair(const std::string &Current, const std::string &New) : PasswordPairBuffer(Current, New) {
  EXPECT_LE(Current.size(), 32u);
  EXPECT_LE(New.size(), 32u);
}

}  // namespace bench
