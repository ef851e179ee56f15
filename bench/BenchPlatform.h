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
#include "records/DriveContext.h"
#include "records/DriveSecurityProtocol.h"
#include "sim/SimPlatform.h"
#include "sim/TransportTap.h"

namespace perf {

enum class SmmKind { StandIn, AcceptAll };

class BenchPlatform {
 public:
  BenchPlatform(ServiceMode Services, SmmKind Smm);
  ~BenchPlatform();
  BenchPlatform(const BenchPlatform &) = delete;
  BenchPlatform &operator=(const BenchPlatform &) = delete;

  // A kind-1 drive on port 0 of its own controller, its interface tapped:
  // the tap counts every command, keeps none until Record and answers in
  // place of the drive on Replay.
  size_t AddDrive(const sim::DriveConfig &Config);

  EFI_STATUS Boot() { return Platform_.Boot(); }
  EFI_STATUS Attach(size_t Index) { return Platform_.Storage().Attach(Index); }
  EFI_STATUS Detach(size_t Index) { return Platform_.Storage().Detach(Index); }

  sim::SimFirmware &Firmware() { return Platform_.Firmware(); }
  BootServiceMeter &Meter() { return *Meter_; }
  sim::SimSmm *StandIn() { return SmmKind_ == SmmKind::StandIn ? &Platform_.Smm() : nullptr; }
  size_t SmmMessages() { return Platform_.Smm().Calls().size(); }
  sim::SimDrive &Drive(size_t Index) { return Platform_.Drive(Index); }
  sim::TransportTap &Tap(size_t Index) { return *Taps_[Index]; }
  // Keeps every call from now on (and forgets what was kept).
  void Record(size_t Index);
  // Neither keeps nor replays; the drive answers.
  void Forward(size_t Index);
  // The drive's recorded answers stand in for it; the responder tells where
  // the replay is and whether it left the recorded path.
  sim::ReplayResponder &Replay(size_t Index);
  StorageDeviceRecord *DeviceRecord(size_t Index) { return Platform_.Storage().Record(Index); }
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
  std::vector<std::unique_ptr<sim::TransportTap>> Taps_;
  std::vector<std::unique_ptr<sim::ReplayResponder>> Replays_;
};

}  // namespace perf
