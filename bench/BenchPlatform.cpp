/*
 * Sets up the simulated platform for a measurement and puts a tap in front of each added drive.
 * The constructor hooks the meter into the boot services. AddDrive wraps the security interface in
 * the drive's port record, and Record, Forward and Replay then switch what that tap does. Taps_
 * and Replays_ are indexed by drive.
 */
#include "bench/BenchPlatform.h"

#include "bench/StackProbe.h"
#include "records/DeviceRecords.h"

namespace perf {

namespace {

sim::PlatformOptions OptionsFor(SmmKind Smm) {
  sim::PlatformOptions Options;
  Options.Smm = Smm == SmmKind::StandIn ? sim::SmmHandler::StandIn : sim::SmmHandler::AcceptAll;
  return Options;
}

}  // namespace

BenchPlatform::BenchPlatform(ServiceMode Services, SmmKind Smm) : Platform_(OptionsFor(Smm)), SmmKind_(Smm) {
  Meter_ = std::make_unique<BootServiceMeter>(Platform_.Firmware(), Services);
}

BenchPlatform::~BenchPlatform() = default;

size_t BenchPlatform::AddDrive(const sim::DriveConfig &Config) {
  size_t Index = Platform_.AddRootPortDrive(Config);
  Taps_.resize(Index + 1);
  Replays_.resize(Index + 1);
  Taps_[Index] = std::make_unique<sim::TransportTap>(RecordSecurityInterface(DeviceRecord(Index), kDeviceKindPort));
  Taps_[Index]->SetJournal(false);
  Taps_[Index]->ObserveEntries(StackProbe::Note);
  return Index;
}

void BenchPlatform::Record(size_t Index) {
  Forward(Index);
  Taps_[Index]->ClearJournal();
  Taps_[Index]->SetJournal(true);
}

void BenchPlatform::Forward(size_t Index) {
  Taps_[Index]->ReplaceDrive(nullptr);
  Taps_[Index]->SetJournal(false);
}

sim::ReplayResponder &BenchPlatform::Replay(size_t Index) {
  // Detaches the previous responder before the assignment below destroys it, and stops the journal
  // so that replayed calls are not added to it.
  Forward(Index);
  Replays_[Index] = std::make_unique<sim::ReplayResponder>(Taps_[Index]->Calls());
  Taps_[Index]->ReplaceDrive(Replays_[Index].get());
  return *Replays_[Index];
}

std::string BenchPlatform::Problems() {
  return Platform_.Violations() + Platform_.OpenSessions() + Platform_.RefusedCalls() + Platform_.SmmRejections();
}

}  // namespace perf
