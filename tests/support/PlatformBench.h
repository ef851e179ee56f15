// A whole simulated platform for the tests that drive the system as firmware
// does: the simulated firmware, a PCI topology, the SMM handler stand-in,
// the storage drivers and their drives. The driver is started through its
// entry point and reached only through what it installs.
//
//   PlatformBench Bench;
//   size_t Drive = Bench.AddRootPortDrive();
//   ASSERT_EQ(Bench.Boot(), EFI_SUCCESS);
//   ASSERT_EQ(Bench.Storage().Attach(Drive), EFI_SUCCESS);
//   ... call Bench.Storage().Security(Drive) ...
//   EXPECT_TRUE(Bench.Clean());
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <string>
#include <vector>

#include "records/DeviceRecords.h"
#include "sim/SimDrive.h"
#include "sim/SimFirmware.h"
#include "sim/platform/SimPci.h"
#include "sim/platform/SimSmm.h"
#include "sim/platform/SimStorage.h"
#include "tests/support/CredentialBuffers.h"

namespace bench {

struct PlatformOptions {
  bool InstallSmm = true;  // EFI_SMM_COMMUNICATION_PROTOCOL present
};

class PlatformBench {
 public:
  explicit PlatformBench(const PlatformOptions &Options = {});
  ~PlatformBench();
  PlatformBench(const PlatformBench &) = delete;
  PlatformBench &operator=(const PlatformBench &) = delete;

  sim::SimFirmware &Firmware() { return Firmware_; }
  sim::SimPciTopology &Pci() { return *Pci_; }
  sim::SimSmm &Smm() { return Smm_; }
  sim::SimStorage &Storage() { return *Storage_; }
  sim::SimDrive &Drive(size_t Index) { return *Storage_->Drive(Index); }
  DriveSecurityProtocol *Security(size_t Index) { return Storage_->Security(Index); }

  // A drive the bench owns, for the Add* calls below or a test's own use.
  sim::SimDrive &NewDrive(const sim::DriveConfig &Config = {});

  // Drives at typical places; each returns the storage index. Every call
  // adds a new PCI function.
  size_t AddRootPortDrive(const sim::DriveConfig &Config = {}, uint8_t Port = 0, uint8_t PortMultiplierPort = 0);
  // Kind 2 with Bridges bridges between the root bus and the controller.
  size_t AddControllerDrive(unsigned Bridges, const sim::DriveConfig &Config = {});
  size_t AddEmptyController();
  size_t AddDirectDrive(const sim::DriveConfig &Config = {}, uint8_t LongTimeout = 1);
  // The device block a direct drive added here carries (distinct per drive).
  static std::array<uint8_t, kDeviceBlockSize> DeviceBlockFor(size_t Index);

  // The firmware's part: the driver's entry point, then the event groups.
  EFI_STATUS Boot();
  void EndOfDxe();
  void ReadyToBoot();

  // The after-every-scenario checks: no protocol violation and no session
  // left open on any drive, no refused firmware call, no SMM message refused
  // by the handler, and nothing in the pool beyond what the driver keeps on
  // purpose (registration interface, SMM buffers, session records, and per
  // attached drive its two instances, context and MSID buffer).
  ::testing::AssertionResult Clean();
  ::testing::AssertionResult NoViolations();
  ::testing::AssertionResult NoOpenSession();
  ::testing::AssertionResult NoRefusedCall();
  ::testing::AssertionResult NoSmmRejection();
  ::testing::AssertionResult NoLeak();

  // Each drive's decoded conversation (printed when a test fails).
  std::string Traces();

 private:
  sim::SimPciDevice &NewEndpoint(sim::SimPciDevice *Parent);
  std::vector<const sim::SimDrive *> Drives() const;

  sim::SimFirmware Firmware_;
  std::unique_ptr<sim::SimPciTopology> Pci_;
  sim::SimSmm Smm_;
  std::vector<std::unique_ptr<sim::SimDrive>> Drives_;
  std::unique_ptr<sim::SimStorage> Storage_;
  uint8_t NextDevice_ = 1;
};

// The credential buffers, each length checked against its 32-character slot.
struct Password : PasswordBuffer {
  explicit Password(const std::string &Text);
};
struct PasswordPair : PasswordPairBuffer {
  PasswordPair(const std::string &Current, const std::string &New);
};

}  // namespace bench
