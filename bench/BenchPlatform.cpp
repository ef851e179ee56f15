#include "bench/BenchPlatform.h"

#include "firmware/DriverEntry.h"
#include "platform/Guids.h"
#include "records/DeviceRecords.h"

namespace perf {

BenchPlatform::BenchPlatform(ServiceMode Services, SmmKind Smm) : smm_kind_(Smm) {
  // The driver's globals outlive a simulated firmware; every platform starts it afresh.
  ForgetDriverState();
  meter_ = std::make_unique<BootServiceMeter>(firmware_, Services);
  pci_ = std::make_unique<sim::SimPciTopology>(firmware_);
  storage_ = std::make_unique<sim::SimStorage>(firmware_);
  if (Smm == SmmKind::StandIn) {
    (void)smm_.Install(firmware_);  // a refusal shows in Problems()
  } else {
    accept_all_.Protocol.Communicate = AcceptAll;
    EFI_HANDLE Handle = nullptr;
    (void)firmware_.Install(&Handle, gEfiSmmCommunicationProtocolGuid, &accept_all_.Protocol);  // as above
  }
}

BenchPlatform::~BenchPlatform() {
  storage_.reset();
  pci_.reset();
  meter_.reset();
  ForgetDriverState();
}

EFI_STATUS EFIAPI BenchPlatform::AcceptAll(const EFI_SMM_COMMUNICATION_PROTOCOL *This, VOID *CommBuffer,
                                           UINTN *CommSize) {
  return EFI_SUCCESS;
}

size_t BenchPlatform::AddDrive(const sim::DriveConfig &Config) {
  drives_.push_back(std::make_unique<sim::SimDrive>(Config));
  size_t Index = storage_->AddPortDrive(*drives_.back(), pci_->AddEndpoint(nullptr, next_device_++), 0, 0);
  PortDeviceRecord *Port = reinterpret_cast<PortDeviceRecord *>(storage_->Record(Index));
  taps_.push_back(std::make_unique<DriveTap>(Port->StorageSecurity));
  Port->StorageSecurity = taps_.back()->Protocol();
  return Index;
}

EFI_STATUS BenchPlatform::Boot() { return DriverEntry(firmware_.CreateHandle(), firmware_.SystemTable()); }

size_t BenchPlatform::SmmMessages() const { return smm_.Calls().size(); }

std::string BenchPlatform::Problems() {
  std::string Found;
  for (size_t I = 0; I < drives_.size(); I++) {
    for (const std::string &V : drives_[I]->Violations()) {
      Found += "drive " + std::to_string(I) + ": " + V + "\n";
    }
    if (drives_[I]->OpenSessionCount() != 0) {
      Found += "drive " + std::to_string(I) + ": a session is left open\n";
    }
  }
  for (const std::string &E : firmware_.Errors()) {
    Found += "firmware: " + E + "\n";
  }
  if (smm_kind_ == SmmKind::StandIn) {
    for (const std::string &R : smm_.Rejections()) {
      Found += "SMM: " + R + "\n";
    }
  }
  return Found;
}

}  // namespace perf
