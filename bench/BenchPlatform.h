// The platform every measurement runs on: the simulated firmware with its
// pool and memory services interposed, a PCI topology, an SMM handler (the
// checking stand-in, or one that accepts everything when only time counts),
// the storage driver and its drives, each drive behind a DriveTap.
//
//   BenchPlatform P(ServiceMode::Metering, SmmKind::StandIn);
//   size_t Drive = P.AddDrive({});
//   P.Boot();
//   P.Attach(Drive);
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "bench/BootServiceMeter.h"
#include "bench/DriveTap.h"
#include "platform/SmmCommunication.h"
#include "records/DriveContext.h"
#include "records/DriveSecurityProtocol.h"
#include "sim/SimDrive.h"
#include "sim/SimFirmware.h"
#include "sim/platform/SimPci.h"
#include "sim/platform/SimSmm.h"
#include "sim/platform/SimStorage.h"

namespace perf {

enum class SmmKind { StandIn, AcceptAll };

class BenchPlatform {
 public:
  BenchPlatform(ServiceMode Services, SmmKind Smm);
  ~BenchPlatform();
  BenchPlatform(const BenchPlatform &) = delete;
  BenchPlatform &operator=(const BenchPlatform &) = delete;

  // A kind-1 drive on port 0 of its own controller; the record hands the
  // driver the tap instead of the drive's interface.
  size_t AddDrive(const sim::DriveConfig &Config);

  EFI_STATUS Boot();  // the driver's entry point
  EFI_STATUS Attach(size_t Index) { return storage_->Attach(Index); }
  EFI_STATUS Detach(size_t Index) { return storage_->Detach(Index); }

  sim::SimFirmware &Firmware() { return firmware_; }
  BootServiceMeter &Meter() { return *meter_; }
  sim::SimSmm *StandIn() { return smm_kind_ == SmmKind::StandIn ? &smm_ : nullptr; }
  size_t SmmMessages() const;
  sim::SimDrive &Drive(size_t Index) { return *drives_[Index]; }
  DriveTap &Tap(size_t Index) { return *taps_[Index]; }
  StorageDeviceRecord *Record(size_t Index) { return storage_->Record(Index); }
  DriveContext *Context(size_t Index) { return storage_->ContextSlot(Index); }
  DriveSecurityProtocol *Security(size_t Index) { return storage_->Security(Index); }
  PsidRevertProtocol *PsidRevert(size_t Index) { return storage_->PsidRevert(Index); }

  // Protocol violations, sessions left open, refused firmware calls and
  // refused SMM messages; empty when there were none.
  std::string Problems();

 private:
  struct AcceptAllSmm {
    EFI_SMM_COMMUNICATION_PROTOCOL Protocol;
  };
  static EFI_STATUS EFIAPI AcceptAll(const EFI_SMM_COMMUNICATION_PROTOCOL *This, VOID *CommBuffer, UINTN *CommSize);

  sim::SimFirmware firmware_;
  std::unique_ptr<BootServiceMeter> meter_;
  std::unique_ptr<sim::SimPciTopology> pci_;
  sim::SimSmm smm_;
  SmmKind smm_kind_;
  AcceptAllSmm accept_all_{};
  std::unique_ptr<sim::SimStorage> storage_;
  std::vector<std::unique_ptr<sim::SimDrive>> drives_;
  std::vector<std::unique_ptr<DriveTap>> taps_;
  uint8_t next_device_ = 1;
};

}  // namespace perf
