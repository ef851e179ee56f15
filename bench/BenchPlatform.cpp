#include "bench/BenchPlatform.h"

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
  PortDeviceRecord *Port = reinterpret_cast<PortDeviceRecord *>(Platform_.Storage().Record(Index));
  Taps_.push_back(std::make_unique<DriveTap>(Port->StorageSecurity));
  Port->StorageSecurity = Taps_.back()->Protocol();
  return Index;
}

std::string BenchPlatform::Problems() {
  return Platform_.Violations() + Platform_.OpenSessions() + Platform_.RefusedCalls() + Platform_.SmmRejections();
}

}  // namespace perf
