// The QEMU machine's real PCI devices, as the firmware's PCI bus driver
// publishes them: found by identity, read through their EFI_PCI_IO_PROTOCOL.
#pragma once

#include "platform/PciIo.h"
#include "platform/Uefi.h"

struct PciDevice {
  EFI_HANDLE Handle;
  EFI_PCI_IO_PROTOCOL *PciIo;
  UINTN Bus, Device, Function;
  UINT16 VendorId, DeviceId;
  UINT8 BaseClass, SubClass;
};

// Reads the identity and location of the PCI function on Handle; FALSE when
// the handle has no PCI I/O or the function does not answer.
BOOLEAN DescribePciDevice(EFI_HANDLE Handle, PciDevice *Device);

// The match rule of FindPciDevice for one device.
BOOLEAN PciDeviceMatches(const PciDevice *Device, UINT16 VendorId, UINT8 BaseClass, UINT8 SubClass,
                         BOOLEAN BehindBridge);

// The first device (in handle order) matching the vendor (0xFFFF: any), the
// base class and subclass (0xFF: any), on a bus other than 0 when
// BehindBridge, on bus 0 otherwise. FALSE when none.
BOOLEAN FindPciDevice(UINT16 VendorId, UINT8 BaseClass, UINT8 SubClass, BOOLEAN BehindBridge, PciDevice *Found);

// The PCI bridge on bus 0 whose secondary bus is Bus. FALSE when none.
BOOLEAN FindBridgeTo(UINTN Bus, PciDevice *Found);

// One configuration read of the given width; all ones when the read fails.
UINT32 ReadPciConfig(EFI_PCI_IO_PROTOCOL *PciIo, EFI_PCI_IO_PROTOCOL_WIDTH Width, UINT32 Offset);
