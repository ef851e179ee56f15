// A bench for the SMM hand-off and the ReadyToBoot capture without drives:
// the simulated firmware, a PCI topology, the SMM handler stand-in, the
// driver's two SMM buffers, and hand-filled records and per-drive instances
// of each kind.
//
//   SmmBench Bench;
//   auto &Ctl = Bench.AddController(Bench.Pci.AddEndpoint(nullptr, 2));
//   CapturePciRegisters();
//   EXPECT_TRUE(Bench.NothingLeft());
#pragma once

#include <gtest/gtest.h>

#include <deque>
#include <vector>

#include "records/DeviceRecords.h"
#include "records/DriveSecurityProtocol.h"
#include "sim/SimFirmware.h"
#include "sim/platform/SimPci.h"
#include "sim/platform/SimSmm.h"

namespace testsupport {

class SmmBench {
 public:
  // Fresh driver state with its communication and reserved buffers; the SMM
  // communication protocol is installed when InstallSmm.
  explicit SmmBench(bool InstallSmm = true);
  ~SmmBench();
  SmmBench(const SmmBench &) = delete;
  SmmBench &operator=(const SmmBench &) = delete;

  sim::SimFirmware Fw;
  sim::SimPciTopology Pci{Fw};
  sim::SimSmm Smm;

  void InstallSmm();
  // Frees the communication buffer and forgets it, as if its allocation had failed.
  void DropCommBuffer();

  // A kind-2 controller on Device: the StorageControllerProtocol on the
  // device's handle, one drive on its list, the DriveSecurityProtocol on the
  // drive's handle when Attached.
  struct Controller {
    ControllerRecord Record{};
    ControllerDeviceEntry Entry{};
    DriveSecurityProtocol Instance{};
    sim::SimPciDevice *Device = nullptr;
  };
  Controller &AddController(sim::SimPciDevice &Device, bool Attached = true);

  // Instances of each kind, filled by hand.
  struct PortDrive {
    PortControllerRecord ControllerRecord{};
    PortDeviceRecord Record{};
    DriveSecurityProtocol Instance{};
  };
  PortDrive &AddPortDrive(sim::SimPciDevice &Controller, uint8_t Port, uint8_t PortMultiplierPort);
  struct DirectDrive {
    DirectDeviceRecord Record{};
    DriveSecurityProtocol Instance{};
  };
  DirectDrive &AddDirectDrive(sim::SimPciDevice *Device, uint8_t LongTimeout, uint8_t BlockSeed);

  // An event of Group whose notification is Notify, as the driver's entry
  // registers it.
  EFI_EVENT CreateGroupEvent(EFI_EVENT_NOTIFY Notify, const EFI_GUID &Group);

  // Nothing allocated since set-up is still allocated, and no firmware call
  // was refused.
  ::testing::AssertionResult NothingLeft();

 private:
  std::deque<Controller> Controllers_;
  std::deque<PortDrive> PortDrives_;
  std::deque<DirectDrive> DirectDrives_;
  std::vector<const void *> Baseline_;
};

}  // namespace testsupport
