/*
 * Keeps a tree of PCI functions whose configuration spaces are plain byte arrays and offers them
 * to drivers through firmware handles. Add does the building: it fills the protocol table, the
 * device path and the registers, then installs both protocols. Reads enter through PciRead and go
 * straight to the array behind This, while WriteConfig looks a device up by address and asks
 * Reachable whether the bridges forward to it. Bus numbers exist twice, in fields and in
 * registers: PowerLoss clears the registers alone, and routing compares the two.
 */
#include "sim/platform/SimPci.h"

#include <cstring>

#include "platform/Guids.h"
#include "sim/SimFirmware.h"

namespace sim {

namespace {

// The cast works because Protocol is the first member of SimPciIoInstance, so This is also the
// address of the instance.
SimPciDevice *DeviceOf(EFI_PCI_IO_PROTOCOL *This) {
  return This == nullptr ? nullptr : ((SimPciIoInstance *)This)->Device;
}

// Bytes per register for the plain 8, 16 and 32-bit widths. Other widths (64-bit, FIFO, fill) give
// 0, which PciRead and WriteConfig turn into EFI_INVALID_PARAMETER.
size_t WidthBytes(uint32_t Width) {
  switch (Width) {
    case EfiPciIoWidthUint8:
      return 1;
    case EfiPciIoWidthUint16:
      return 2;
    case EfiPciIoWidthUint32:
      return 4;
    default:
      return 0;
  }
}

// Every entry the driver must not call.
EFI_STATUS EFIAPI UnsupportedPoll(EFI_PCI_IO_PROTOCOL *, EFI_PCI_IO_PROTOCOL_WIDTH, UINT8, UINT64, UINT64, UINT64,
                                  UINT64, UINT64 *) {
  return EFI_UNSUPPORTED;
}
EFI_STATUS EFIAPI UnsupportedIoMem(EFI_PCI_IO_PROTOCOL *, EFI_PCI_IO_PROTOCOL_WIDTH, UINT8, UINT64, UINTN, VOID *) {
  return EFI_UNSUPPORTED;
}
EFI_STATUS EFIAPI UnsupportedConfigWrite(EFI_PCI_IO_PROTOCOL *, EFI_PCI_IO_PROTOCOL_WIDTH, UINT32, UINTN, VOID *) {
  return EFI_UNSUPPORTED;
}
EFI_STATUS EFIAPI UnsupportedCopyMem(EFI_PCI_IO_PROTOCOL *, EFI_PCI_IO_PROTOCOL_WIDTH, UINT8, UINT64, UINT8, UINT64,
                                     UINTN) {
  return EFI_UNSUPPORTED;
}
EFI_STATUS EFIAPI UnsupportedMap(EFI_PCI_IO_PROTOCOL *, EFI_PCI_IO_PROTOCOL_OPERATION, VOID *, UINTN *,
                                 EFI_PHYSICAL_ADDRESS *, VOID **) {
  return EFI_UNSUPPORTED;
}
EFI_STATUS EFIAPI UnsupportedUnmap(EFI_PCI_IO_PROTOCOL *, VOID *) { return EFI_UNSUPPORTED; }
EFI_STATUS EFIAPI UnsupportedAllocateBuffer(EFI_PCI_IO_PROTOCOL *, UINT32, UINT32, UINTN, VOID **, UINT64) {
  return EFI_UNSUPPORTED;
}
EFI_STATUS EFIAPI UnsupportedFreeBuffer(EFI_PCI_IO_PROTOCOL *, UINTN, VOID *) { return EFI_UNSUPPORTED; }
EFI_STATUS EFIAPI UnsupportedFlush(EFI_PCI_IO_PROTOCOL *) { return EFI_UNSUPPORTED; }
EFI_STATUS EFIAPI UnsupportedAttributes(EFI_PCI_IO_PROTOCOL *, EFI_PCI_IO_PROTOCOL_ATTRIBUTE_OPERATION, UINT64,
                                        UINT64 *) {
  return EFI_UNSUPPORTED;
}
EFI_STATUS EFIAPI UnsupportedGetBarAttributes(EFI_PCI_IO_PROTOCOL *, UINT8, UINT64 *, VOID **) {
  return EFI_UNSUPPORTED;
}
EFI_STATUS EFIAPI UnsupportedSetBarAttributes(EFI_PCI_IO_PROTOCOL *, UINT64, UINT8, UINT64 *, UINT64 *) {
  return EFI_UNSUPPORTED;
}

void Append(std::vector<uint8_t> *Path, const std::vector<uint8_t> &Node) {
  Path->insert(Path->end(), Node.begin(), Node.end());
}

}  // namespace

// Four header bytes and two little-endian 32-bit fields make up the length of 12; kPnp0A03Hid
// comes out as D0 41 03 0A.
std::vector<uint8_t> AcpiPathNode(uint32_t Hid, uint32_t Uid) {
  std::vector<uint8_t> Node = {ACPI_DEVICE_PATH, ACPI_DP, 12, 0};
  for (int I = 0; I < 4; I++) Node.push_back((uint8_t)(Hid >> (8 * I)));
  for (int I = 0; I < 4; I++) Node.push_back((uint8_t)(Uid >> (8 * I)));
  return Node;
}

// Function stands before Device in the node, the reverse of the parameter order.
std::vector<uint8_t> PciPathNode(uint8_t Device, uint8_t Function) {
  return {HARDWARE_DEVICE_PATH, HW_PCI_DP, 6, 0, Function, Device};
}

std::vector<uint8_t> EndPathNode() { return {END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE, 4, 0}; }

// Stores the least significant byte first: SetConfig(0x18, 2, 0x0201) puts 01 at 0x18 and 02 at
// 0x19. Bytes past the end of the space are dropped without an error, so WriteConfig checks its
// range beforehand.
void SimPciDevice::SetConfig(uint32_t Offset, uint32_t Bytes, uint32_t Value) {
  for (uint32_t I = 0; I < Bytes && Offset + I < kConfigSize; I++) {
    config_[Offset + I] = (uint8_t)(Value >> (8 * I));
  }
}

// The failure stays armed after it has fired; a second call for the same offset replaces the
// status.
void SimPciDevice::FailConfigRead(uint32_t Offset, EFI_STATUS Status) { read_failures_[Offset] = Status; }
void SimPciDevice::FailGetLocation(EFI_STATUS Status) { location_failure_ = Status; }

EFI_STATUS EFIAPI SimPciDevice::PciRead(EFI_PCI_IO_PROTOCOL *This, EFI_PCI_IO_PROTOCOL_WIDTH Width, UINT32 Offset,
                                        UINTN Count, VOID *Buffer) {
  SimPciDevice *Self = DeviceOf(This);
  if (Self == nullptr || Buffer == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  size_t Bytes = WidthBytes(Width);
  if (Bytes == 0) {
    return EFI_INVALID_PARAMETER;
  }
  // Dividing the space that is left keeps a huge Count from overflowing a product. At offset 0xFC
  // with 4-byte registers, (256 - 252) / 4 allows one register and refuses two.
  if (Offset % Bytes != 0 || Offset >= kConfigSize || Count > (kConfigSize - Offset) / Bytes) {
    return EFI_UNSUPPORTED;  // not a range of this configuration space
  }
  size_t Length = Bytes * Count;
  // One armed offset inside the range fails the whole read before a byte is copied. With several,
  // the lowest offset decides, since the map is sorted.
  for (const auto &[FailOffset, Status] : Self->read_failures_) {
    if (FailOffset >= Offset && FailOffset < Offset + Length) {
      return Status;
    }
  }
  std::memcpy(Buffer, Self->config_ + Offset, Length);
  // The caller's buffer must hold 4 bytes here, however few were asked for: a 2-byte read gets
  // bytes 2 and 3 set to 0xFF.
  if (Self->spill_reads_ && Length < 4) {
    std::memset((uint8_t *)Buffer + Length, 0xFF, 4 - Length);
  }
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI SimPciDevice::GetLocation(EFI_PCI_IO_PROTOCOL *This, UINTN *Segment, UINTN *Bus, UINTN *Device,
                                            UINTN *Function) {
  SimPciDevice *Self = DeviceOf(This);
  if (Self == nullptr || Segment == nullptr || Bus == nullptr || Device == nullptr || Function == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  if (EFI_ERROR(Self->location_failure_)) {
    return Self->location_failure_;
  }
  *Segment = 0;
  *Bus = Self->bus_;
  *Device = Self->device_;
  *Function = Self->function_;
  return EFI_SUCCESS;
}

// The firmware is handed a raw pointer into root_path_, so the vector must not change while the
// protocol is installed.
SimPciTopology::SimPciTopology(SimFirmware &Firmware) : firmware_(Firmware) {
  root_path_ = AcpiPathNode(kPnp0A03Hid, 0);
  Append(&root_path_, EndPathNode());
  (void)firmware_.Install(&root_handle_, gEfiDevicePathProtocolGuid, root_path_.data());
}

SimPciTopology::~SimPciTopology() {
  if (SimFirmware::Current() != &firmware_) {
    return;  // the firmware went first and took its handles with it
  }
  // The interfaces point into the devices, so they are uninstalled while devices_ still owns them.
  for (auto &Device : devices_) {
    (void)firmware_.Uninstall(Device->handle_, gEfiPciIoProtocolGuid, Device->PciIo());
    (void)firmware_.Uninstall(Device->handle_, gEfiDevicePathProtocolGuid, Device->DevicePath());
  }
  (void)firmware_.Uninstall(root_handle_, gEfiDevicePathProtocolGuid, root_path_.data());
}

SimPciDevice &SimPciTopology::Add(SimPciDevice *Parent, uint8_t Device, uint8_t Function, bool Bridge) {
  std::unique_ptr<SimPciDevice> New(new SimPciDevice());
  SimPciDevice &D = *New;
  D.parent_ = Parent;
  D.bridge_ = Bridge;
  // Parent has to be a bridge: only the bridge branch below gives secondary_ a bus number.
  D.bus_ = Parent != nullptr ? Parent->secondary_ : 0;
  D.device_ = Device;
  D.function_ = Function;

  EFI_PCI_IO_PROTOCOL &P = D.instance_.Protocol;
  P.PollMem = UnsupportedPoll;
  P.PollIo = UnsupportedPoll;
  P.Mem.Read = UnsupportedIoMem;
  P.Mem.Write = UnsupportedIoMem;
  P.Io.Read = UnsupportedIoMem;
  P.Io.Write = UnsupportedIoMem;
  P.Pci.Read = SimPciDevice::PciRead;
  P.Pci.Write = UnsupportedConfigWrite;
  P.CopyMem = UnsupportedCopyMem;
  P.Map = UnsupportedMap;
  P.Unmap = UnsupportedUnmap;
  P.AllocateBuffer = UnsupportedAllocateBuffer;
  P.FreeBuffer = UnsupportedFreeBuffer;
  P.Flush = UnsupportedFlush;
  P.GetLocation = SimPciDevice::GetLocation;
  P.Attributes = UnsupportedAttributes;
  P.GetBarAttributes = UnsupportedGetBarAttributes;
  P.SetBarAttributes = UnsupportedSetBarAttributes;
  // Leads the static entries back to this device. The address holds because the device lives on
  // the heap and devices_ moves only its unique_ptr.
  D.instance_.Device = &D;

  // The root bridge's node, then one PCI node per bridge from the outermost.
  std::vector<SimPciDevice *> Chain;
  // Inserting at the front reverses the walk from inner to outer bridge, as a device path lists
  // the outermost first.
  for (SimPciDevice *A = Parent; A != nullptr; A = A->parent_) Chain.insert(Chain.begin(), A);
  D.path_ = AcpiPathNode(kPnp0A03Hid, 0);
  for (SimPciDevice *A : Chain) Append(&D.path_, PciPathNode(A->device_, A->function_));
  Append(&D.path_, PciPathNode(Device, Function));
  Append(&D.path_, EndPathNode());

  // Taken before the push_back, so the first device gets 0; added to the device ID in the upper
  // half of register 0x00, it tells devices apart.
  uint32_t Index = (uint32_t)devices_.size();
  D.SetConfig(0x04, 2, Bridge ? 0x0007 : 0x0006);  // I/O, memory, bus master
  D.SetConfig(0x06, 2, 0x0010);                    // capabilities list
  if (Bridge) {
    D.secondary_ = next_bus_++;
    D.subordinate_ = D.secondary_;
    D.SetConfig(0x00, 4, ((0x2000u + Index) << 16) | 0x8086);
    D.SetConfig(0x08, 4, (0x060400u << 8) | 0x01);
    D.SetConfig(0x0E, 1, 0x01);
    D.SetConfig(0x18, 1, D.bus_);
    // Reachable routes by registers 0x19 and 0x1A, not by the fields, so both copies must agree
    // here.
    D.SetConfig(0x19, 1, D.secondary_);
    D.SetConfig(0x1A, 1, D.subordinate_);
    D.SetConfig(0x1B, 1, 0x20);
    // Base equal to limit means one window of the smallest size, not an empty one. For secondary
    // bus 2 the I/O window is 0x2000 to 0x2FFF and the memory window 0xC0200000 to 0xC02FFFFF.
    D.SetConfig(0x1C, 1, (uint8_t)(0x01 + (D.secondary_ << 4)));   // I/O base, 16-bit decode
    D.SetConfig(0x1D, 1, (uint8_t)(0x01 + (D.secondary_ << 4)));   // I/O limit
    D.SetConfig(0x20, 2, (uint16_t)(0xC000 + (D.secondary_ << 4)));  // memory base
    D.SetConfig(0x22, 2, (uint16_t)(0xC000 + (D.secondary_ << 4)));  // memory limit
    D.SetConfig(0x24, 2, (uint16_t)(0x0001 + (D.secondary_ << 4)));  // prefetchable base, 64-bit
    D.SetConfig(0x26, 2, (uint16_t)(0x0001 + (D.secondary_ << 4)));  // prefetchable limit
    // A bridge added as bus 2 below the bridge with secondary bus 1 raises that one's subordinate
    // bus from 1 to 2, in field and register; without it, Reachable would stop cycles for bus 2
    // there.
    for (SimPciDevice *A = Parent; A != nullptr; A = A->parent_) {
      if (A->subordinate_ < D.secondary_) {
        A->subordinate_ = D.secondary_;
        A->SetConfig(0x1A, 1, A->subordinate_);
      }
    }
  } else {
    D.SetConfig(0x00, 4, ((0x9230u + Index) << 16) | 0x1B4B);
    D.SetConfig(0x0E, 1, 0x00);
    // Bus, device, function and BAR number each take their own bits, so the values differ: bus 1,
    // device 2, function 1, BAR 3 gives 0xE0111300.
    for (uint32_t Bar = 0; Bar < 6; Bar++) {
      D.SetConfig(0x10 + 4 * Bar, 4,
                  0xE0000000u | ((uint32_t)D.bus_ << 20) | ((uint32_t)Device << 15) | ((uint32_t)Function << 12) |
                      (Bar << 8));
    }
  }
  // D stays valid after the move, since only the pointer changes owner. Both installs share
  // handle_, which puts the path and PCI I/O on one handle.
  devices_.push_back(std::move(New));
  (void)firmware_.Install(&D.handle_, gEfiDevicePathProtocolGuid, D.path_.data());
  (void)firmware_.Install(&D.handle_, gEfiPciIoProtocolGuid, D.PciIo());
  return D;
}

SimPciDevice &SimPciTopology::AddBridge(SimPciDevice *Parent, uint8_t Device, uint8_t Function) {
  return Add(Parent, Device, Function, true);
}

SimPciDevice &SimPciTopology::AddEndpoint(SimPciDevice *Parent, uint8_t Device, uint8_t Function,
                                          uint32_t ClassCode) {
  SimPciDevice &D = Add(Parent, Device, Function, false);
  // The low byte is the revision, the upper three the class: 0x010601 is stored as 0x01060101.
  D.SetConfig(0x08, 4, (ClassCode << 8) | 0x01);
  return D;
}

// Matches the fields Add set, not the registers, so a device is found even after PowerLoss;
// whether it answers is Reachable's question.
SimPciDevice *SimPciTopology::FindByLocation(uint8_t Bus, uint8_t Device, uint8_t Function) {
  for (auto &D : devices_) {
    if (D->bus_ == Bus && D->device_ == Device && D->function_ == Function) return D.get();
  }
  return nullptr;
}

void SimPciTopology::PowerLoss() {
  for (auto &D : devices_) {
    D->SetConfig(0x04, 2, 0);
    // In an endpoint these bytes are the six BARs, in a bridge they include the bus numbers and
    // windows. IDs and class codes survive.
    for (uint32_t Offset = 0x10; Offset < 0x28; Offset++) D->config_[Offset] = 0;
  }
}

bool SimPciTopology::Reachable(const SimPciDevice &Device) const {
  for (const SimPciDevice *A = Device.parent_; A != nullptr; A = A->parent_) {
    uint8_t Secondary = A->config_[0x19];
    uint8_t Subordinate = A->config_[0x1A];
    // Each bridge on the way up is tested against the target's own bus. With secondary 1 written
    // but subordinate still 0, bus 1 lies above the range and stays cut off.
    if (Secondary == 0 || Device.bus_ < Secondary || Device.bus_ > Subordinate) {
      return false;
    }
  }
  return true;
}

EFI_STATUS SimPciTopology::WriteConfig(uint64_t Address, uint32_t Width, uint64_t Value) {
  size_t Bytes = WidthBytes(Width);
  uint32_t Register = (uint32_t)(Address & 0xFF);
  // Address 0x01000018 means bus 1, device 0, function 0, register 0x18. Address bits above 31 are
  // refused, as is a range that runs over the end, such as 4 bytes at 0xFE.
  if (Bytes == 0 || (Address >> 32) != 0 || Register + Bytes > SimPciDevice::kConfigSize) {
    return EFI_INVALID_PARAMETER;
  }
  SimPciDevice *D = FindByLocation((uint8_t)(Address >> 24), (uint8_t)(Address >> 16), (uint8_t)(Address >> 8));
  if (D == nullptr || !Reachable(*D)) {
    return EFI_NOT_FOUND;  // no device answers the cycle
  }
  // A write to a bridge's bus registers counts from the next call on, which is why outer bridges
  // have to be restored first.
  D->SetConfig(Register, (uint32_t)Bytes, (uint32_t)Value);
  return EFI_SUCCESS;
}

}  // namespace sim
