/*
 * Assembles a simulated machine around one firmware object and runs the driver on it. The
 * constructor builds the PCI and storage layers on that firmware and installs the chosen SMM
 * handler. The Add* calls pair a drive, where there is one, with a fresh PCI function and hand
 * both to the storage layer, whose index names the drive from then on. Boot enters the driver, the
 * event-group calls follow it, and the check methods gather their findings as text.
 */
#include "sim/SimPlatform.h"

#include "firmware/DriverEntry.h"
#include "platform/Guids.h"
#include "records/DriverState.h"
#include "sim/DriverStateReset.h"
#include "sim/ScenarioChecks.h"

namespace sim {

SimPlatform::SimPlatform(const PlatformOptions &Options) : Options_(Options) {
  ForgetDriverState();
  Pci_ = std::make_unique<SimPciTopology>(Firmware_);
  Storage_ = std::make_unique<SimStorage>(Firmware_);
  Stock_ = std::make_unique<SimStockStorage>(Firmware_);
  // A refused installation shows among the refused firmware calls.
  if (Options.Smm == SmmHandler::StandIn) {
    (void)Smm_.Install(Firmware_);
  } else if (Options.Smm == SmmHandler::AcceptAll) {
    AcceptAll_.Protocol.Communicate = AcceptAll;
    EFI_HANDLE Handle = nullptr;
    (void)Firmware_.Install(&Handle, gEfiSmmCommunicationProtocolGuid, &AcceptAll_.Protocol);
  }
}

// Runs before any member is destroyed, so the driver's state is dropped while the firmware and the
// drives still exist.
SimPlatform::~SimPlatform() { ForgetDriverState(); }

// Leaves the buffer and its size untouched, so a caller looking for a reply finds its own request
// there.
EFI_STATUS EFIAPI SimPlatform::AcceptAll(const EFI_SMM_COMMUNICATION_PROTOCOL *This, VOID *CommBuffer,
                                         UINTN *CommSize) {
  return EFI_SUCCESS;
}

// Each drive has its own heap block, so the returned reference stays valid when the vector grows.
SimDrive &SimPlatform::NewDrive(const DriveConfig &Config) {
  Drives_.push_back(std::make_unique<SimDrive>(Config));
  return *Drives_.back();
}

SimPciDevice &SimPlatform::NewEndpoint(SimPciDevice *Parent) { return Pci_->AddEndpoint(Parent, NextDevice_++); }

size_t SimPlatform::AddRootPortDrive(const DriveConfig &Config, uint8_t Port, uint8_t PortMultiplierPort) {
  return Storage_->AddPortDrive(NewDrive(Config), NewEndpoint(nullptr), Port, PortMultiplierPort);
}

size_t SimPlatform::AddControllerDrive(unsigned Bridges, const DriveConfig &Config) {
  SimPciDevice *Parent = nullptr;
  // Each bridge hangs below the one before. On a new platform, two bridges take devices 1 and 2
  // and the controller 3; with none, Parent stays null.
  for (unsigned I = 0; I < Bridges; I++) {
    Parent = &Pci_->AddBridge(Parent, NextDevice_++);
  }
  return Storage_->AddControllerDrive(&NewDrive(Config), NewEndpoint(Parent));
}

size_t SimPlatform::AddEmptyController() { return Storage_->AddControllerDrive(nullptr, NewEndpoint(nullptr)); }

std::array<uint8_t, kDeviceBlockSize> SimPlatform::DeviceBlockFor(size_t Index) {
  std::array<uint8_t, kDeviceBlockSize> Block{};
  for (size_t I = 0; I < Block.size(); I++) {
    // Index 0 starts at 0x40, index 1 at 0x47; the cast keeps the low 8 bits.
    Block[I] = (uint8_t)(0x40 + Index * 7 + I);
  }
  return Block;
}

size_t SimPlatform::AddDirectDrive(const DriveConfig &Config, uint8_t LongTimeout) {
  SimDrive &Drive = NewDrive(Config);
  return Storage_->AddDirectDrive(Drive, NewEndpoint(nullptr), LongTimeout, DeviceBlockFor(Storage_->Count()));
}

EFI_STATUS SimPlatform::Boot() { return DriverEntry(Firmware_.CreateHandle(), Firmware_.SystemTable()); }

void SimPlatform::EndOfDxe() { Firmware_.SignalEventGroup(gEfiEndOfDxeEventGroupGuid); }

void SimPlatform::ReadyToBoot() { Firmware_.SignalEventGroup(gEfiEventReadyToBootGuid); }

std::vector<const SimDrive *> SimPlatform::OwnedDrives() const {
  std::vector<const SimDrive *> Drives;
  for (const std::unique_ptr<SimDrive> &Drive : Drives_) {
    Drives.push_back(Drive.get());
  }
  return Drives;
}

std::string SimPlatform::Violations() const { return ProtocolViolations(OwnedDrives()); }
// The qualifier is needed because the member's name hides the namespace function.
std::string SimPlatform::OpenSessions() const { return sim::OpenSessions(OwnedDrives()); }
std::string SimPlatform::RefusedCalls() const { return RefusedFirmwareCalls(Firmware_); }

std::string SimPlatform::SmmRejections() const {
  return Options_.Smm == SmmHandler::StandIn ? sim::SmmRejections(Smm_) : std::string();
}

std::string SimPlatform::Leaks() { return AllocatedBeyond(Firmware_, DriverKeptAllocations(Storage_.get())); }

std::string SimPlatform::Problems() { return Violations() + OpenSessions() + RefusedCalls() + SmmRejections() + Leaks(); }

std::string SimPlatform::Traces() {
  std::string Out;
  for (size_t I = 0; I < Storage_->Count(); I++) {
    // A controller without a drive has no trace to print.
    if (SimDrive *Drive = Storage_->Drive(I)) {
      Out += "---- " + Storage_->Describe(I) + " ----\n" + Drive->Trace() + "\n";
    }
  }
  return Out;
}

}  // namespace sim
