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
#include "records/DriveContext.h"
#include "records/DriveSecurityProtocol.h"
#include "sim/SimPlatform.h"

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

  EFI_STATUS Boot() { return Platform_.Boot(); }
  EFI_STATUS Attach(size_t Index) { return Platform_.Storage().Attach(Index); }
  EFI_STATUS Detach(size_t Index) { return Platform_.Storage().Detach(Index); }

  sim::SimFirmware &Firmware() { return Platform_.Firmware(); }
  BootServiceMeter &Meter() { return *Meter_; }
  sim::SimSmm *StandIn() { return SmmKind_ == SmmKind::StandIn ? &Platform_.Smm() : nullptr; }
  size_t SmmMessages() { return Platform_.Smm().Calls().size(); }
  sim::SimDrive &Drive(size_t Index) { return Platform_.Drive(Index); }
  DriveTap &Tap(size_t Index) { return *Taps_[Index]; }
  StorageDeviceRecord *Record(size_t Index) { return Platform_.Storage().Record(Index); }
  DriveContext *Context(size_t Index) { return Platform_.Storage().ContextSlot(Index); }
  DriveSecurityProtocol *Security(size_t Index) { return Platform_.Security(Index); }
  PsidRevertProtocol *PsidRevert(size_t Index) { return Platform_.PsidRevert(Index); }

  // Protocol violations, sessions left open, refused firmware calls and
  // refused SMM messages; empty when there were none. What stays allocated
  // is the cost tables' own measure, not a problem here.
  std::string Problems();

 private:
  sim::SimPlatform Platform_;
  std::unique_ptr<BootServiceMeter> Meter_;
  SmmKind SmmKind_;
  std::vector<std::unique_ptr<DriveTap>> Taps_;
};

}  // namespace perf
