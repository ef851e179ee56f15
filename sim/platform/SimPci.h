// A simulated PCI topology for host tests: a root bridge (ACPI PNP0A03 node)
// and devices on the root bus or behind bridges, each with a 256-byte
// configuration space, an EFI_PCI_IO_PROTOCOL and an EFI_DEVICE_PATH_PROTOCOL
// installed on its own handle in the current sim::SimFirmware.
//
// Configuration writes through WriteConfig are routed as hardware routes
// them: a device below the root bus answers only while every bridge above it
// forwards its bus (secondary <= bus <= subordinate). After PowerLoss the
// bridges forward nothing, so the registers must be restored outer bridge
// first, as an S3 resume would.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/DevicePath.h"
#include "platform/PciIo.h"

namespace sim {

class SimFirmware;
class SimPciDevice;

// The PCI I/O instance installed on a device's handle: the protocol first,
// so the EFIAPI entries find their device from This.
struct SimPciIoInstance {
  EFI_PCI_IO_PROTOCOL Protocol;
  SimPciDevice *Device;
};

class SimPciDevice {
 public:
  static constexpr size_t kConfigSize = 256;

  EFI_HANDLE Handle() const { return handle_; }
  EFI_PCI_IO_PROTOCOL *PciIo() { return &instance_.Protocol; }
  EFI_DEVICE_PATH_PROTOCOL *DevicePath() { return (EFI_DEVICE_PATH_PROTOCOL *)path_.data(); }
  SimPciDevice *Parent() const { return parent_; }  // the bridge above; null on the root bus
  bool IsBridge() const { return bridge_; }
  uint8_t Bus() const { return bus_; }
  uint8_t Device() const { return device_; }
  uint8_t Function() const { return function_; }
  // Configuration space, little-endian.
  uint8_t *Config() { return config_; }
  void SetConfig(uint32_t Offset, uint32_t Bytes, uint32_t Value);

  // Pci.Read of a range covering Offset fails with Status.
  void FailConfigRead(uint32_t Offset, EFI_STATUS Status = EFI_DEVICE_ERROR);
  void FailGetLocation(EFI_STATUS Status = EFI_DEVICE_ERROR);
  // Each one-register read also fills the rest of a 4-byte buffer with 0xFF,
  // as a careless platform's might.
  void SpillReads() { spill_reads_ = true; }

  // EFIAPI entries.
  static EFI_STATUS EFIAPI PciRead(EFI_PCI_IO_PROTOCOL *This, EFI_PCI_IO_PROTOCOL_WIDTH Width, UINT32 Offset,
                                   UINTN Count, VOID *Buffer);
  static EFI_STATUS EFIAPI GetLocation(EFI_PCI_IO_PROTOCOL *This, UINTN *Segment, UINTN *Bus, UINTN *Device,
                                       UINTN *Function);

 private:
  friend class SimPciTopology;
  SimPciDevice() = default;

  SimPciIoInstance instance_{};
  EFI_HANDLE handle_ = nullptr;
  std::vector<uint8_t> path_;
  SimPciDevice *parent_ = nullptr;
  bool bridge_ = false;
  uint8_t bus_ = 0, device_ = 0, function_ = 0;
  uint8_t secondary_ = 0, subordinate_ = 0;
  uint8_t config_[kConfigSize] = {};
  std::map<uint32_t, EFI_STATUS> read_failures_;
  bool spill_reads_ = false;
  EFI_STATUS location_failure_ = EFI_SUCCESS;
};

class SimPciTopology {
 public:
  // Installs the root bridge's device path on a new handle of Firmware.
  explicit SimPciTopology(SimFirmware &Firmware);
  ~SimPciTopology();
  SimPciTopology(const SimPciTopology &) = delete;
  SimPciTopology &operator=(const SimPciTopology &) = delete;

  // A PCI-to-PCI bridge below Parent (null: the root bus); it gets the next
  // free bus number as its secondary bus, and the bridges above it extend
  // their subordinate bus to cover it. Class 06 04, header type 1, with
  // distinct bus numbers, windows and command.
  SimPciDevice &AddBridge(SimPciDevice *Parent, uint8_t Device, uint8_t Function = 0);
  // An endpoint below Parent (null: the root bus). Class code as the
  // 24-bit class, subclass, programming interface; distinct BARs and command.
  SimPciDevice &AddEndpoint(SimPciDevice *Parent, uint8_t Device, uint8_t Function = 0,
                            uint32_t ClassCode = 0x010601);

  SimPciDevice *FindByLocation(uint8_t Bus, uint8_t Device, uint8_t Function);

  // S3: every BAR, bridge bus number, window and command register is lost.
  void PowerLoss();
  // A configuration write at a root-bridge address (bus, device, function,
  // register in bits 31..0), routed through the bridges as they are now
  // programmed. EFI_NOT_FOUND when no device answers at that address,
  // EFI_INVALID_PARAMETER for a width other than 0, 1, 2 or a range past
  // the configuration space.
  EFI_STATUS WriteConfig(uint64_t Address, uint32_t Width, uint64_t Value);
  // Whether configuration cycles reach Device with the bridges as they are.
  bool Reachable(const SimPciDevice &Device) const;

 private:
  SimPciDevice &Add(SimPciDevice *Parent, uint8_t Device, uint8_t Function, bool Bridge);

  SimFirmware &firmware_;
  EFI_HANDLE root_handle_ = nullptr;
  std::vector<uint8_t> root_path_;
  std::vector<std::unique_ptr<SimPciDevice>> devices_;
  uint8_t next_bus_ = 1;
};

// Device-path node bytes for building paths in tests.
std::vector<uint8_t> AcpiPathNode(uint32_t Hid, uint32_t Uid);
std::vector<uint8_t> PciPathNode(uint8_t Device, uint8_t Function);
std::vector<uint8_t> EndPathNode();
constexpr uint32_t kPnp0A03Hid = 0x0A0341D0;  // EISA id PNP0A03, PCI root bridge

}  // namespace sim
