// The one simulated platform behind the end-to-end tests, the benchmarks,
// the walkthrough and the whole-driver fuzz target: the simulated firmware,
// a PCI topology, an SMM handler, the storage drivers and the drives they
// own. The driver is started through its entry point and reached only
// through what it installs. Free of GoogleTest.
//
//   sim::SimPlatform Platform;
//   size_t Drive = Platform.AddRootPortDrive();
//   Platform.Boot();
//   Platform.Storage().Attach(Drive);
//   ... call Platform.Security(Drive) ...
//   std::string Problems = Platform.Problems();  // empty when all is well
//
// The driver's state outlives a simulated firmware, so a platform forgets it
// when it starts and when it ends.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/SmmCommunication.h"
#include "records/DeviceRecords.h"
#include "records/DriveSecurityProtocol.h"
#include "sim/SimDrive.h"
#include "sim/SimFirmware.h"
#include "sim/platform/SimPci.h"
#include "sim/platform/SimSmm.h"
#include "sim/platform/SimStockStorage.h"
#include "sim/platform/SimStorage.h"

namespace sim {

enum class SmmHandler {
  StandIn,    // the checking stand-in of the platform's handler
  AcceptAll,  // answers every message with success and looks at none
  None,       // no EFI_SMM_COMMUNICATION_PROTOCOL
};

struct PlatformOptions {
  SmmHandler Smm = SmmHandler::StandIn;
};

class SimPlatform {
 public:
  explicit SimPlatform(const PlatformOptions &Options = {});
  ~SimPlatform();
  SimPlatform(const SimPlatform &) = delete;
  SimPlatform &operator=(const SimPlatform &) = delete;

  SimFirmware &Firmware() { return Firmware_; }
  SimPciTopology &Pci() { return *Pci_; }
  SimSmm &Smm() { return Smm_; }
  SimStorage &Storage() { return *Storage_; }
  // Disks as the firmware's own storage drivers publish them (for the
  // storage bridge), with drives from NewDrive.
  SimStockStorage &StockStorage() { return *Stock_; }
  // By storage index.
  SimDrive &Drive(size_t Index) { return *Storage_->Drive(Index); }
  DriveSecurityProtocol *Security(size_t Index) { return Storage_->Security(Index); }
  PsidRevertProtocol *PsidRevert(size_t Index) { return Storage_->PsidRevert(Index); }

  // A drive the platform owns, for the Add* calls below or a caller's own
  // placement through Storage().
  SimDrive &NewDrive(const DriveConfig &Config = {});
  // A new PCI function at the next free device number.
  SimPciDevice &NewEndpoint(SimPciDevice *Parent);

  // Drives at typical places; each returns the storage index and adds a new
  // PCI function.
  size_t AddRootPortDrive(const DriveConfig &Config = {}, uint8_t Port = 0, uint8_t PortMultiplierPort = 0);
  // Kind 2 with Bridges bridges between the root bus and the controller.
  size_t AddControllerDrive(unsigned Bridges, const DriveConfig &Config = {});
  size_t AddEmptyController();
  size_t AddDirectDrive(const DriveConfig &Config = {}, uint8_t LongTimeout = 1);
  // The device block a direct drive added here carries (distinct per index).
  static std::array<uint8_t, kDeviceBlockSize> DeviceBlockFor(size_t Index);

  // The firmware's part: the driver's entry point, then the event groups.
  EFI_STATUS Boot();
  void EndOfDxe();
  void ReadyToBoot();

  // The end-of-scenario checks (sim/ScenarioChecks.h) over this platform:
  // no protocol violation and no open session on the drives it owns, no
  // refused firmware call, no SMM message refused by the stand-in, and
  // nothing in the pool beyond what the driver keeps on purpose.
  std::string Violations() const;
  std::string OpenSessions() const;
  std::string RefusedCalls() const;
  std::string SmmRejections() const;
  std::string Leaks();
  // All of them; empty when all is well.
  std::string Problems();

  // Each drive's decoded conversation.
  std::string Traces();

 private:
  struct AcceptAllSmm {
    EFI_SMM_COMMUNICATION_PROTOCOL Protocol;
  };
  static EFI_STATUS EFIAPI AcceptAll(const EFI_SMM_COMMUNICATION_PROTOCOL *This, VOID *CommBuffer, UINTN *CommSize);
  std::vector<const SimDrive *> OwnedDrives() const;

  PlatformOptions Options_;
  SimFirmware Firmware_;
  std::unique_ptr<SimPciTopology> Pci_;
  SimSmm Smm_;
  AcceptAllSmm AcceptAll_{};
  std::vector<std::unique_ptr<SimDrive>> Drives_;
  std::unique_ptr<SimStorage> Storage_;
  std::unique_ptr<SimStockStorage> Stock_;
  uint8_t NextDevice_ = 1;
};

}  // namespace sim
