// The PCI configuration registers captured at ReadyToBoot for the SMM
// handler, in the layout it receives them.
#pragma once

#include "platform/Uefi.h"

// One captured register, in the layout the SMM handler receives.
struct PciRegisterRecord {
  // Bits 0-7 register, 8-15 function, 16-23 device, 24-31 bus, 32-63 zero
  // (root bridge configuration address, ExtendedRegister 0).
  UINT64 Address;
  UINT32 Width;  // EFI_PCI_IO_PROTOCOL_WIDTH of the read: 0, 1 or 2
  UINT32 Reserved;
  UINT64 Value;  // the value read AND the register's mask
};
static_assert(sizeof(PciRegisterRecord) == 24, "PciRegisterRecord layout");
static_assert(offsetof(PciRegisterRecord, Address) == 0, "PciRegisterRecord layout");
static_assert(offsetof(PciRegisterRecord, Width) == 8, "PciRegisterRecord layout");
static_assert(offsetof(PciRegisterRecord, Reserved) == 12, "PciRegisterRecord layout");
static_assert(offsetof(PciRegisterRecord, Value) == 16, "PciRegisterRecord layout");

// Follows the records in the PCI register table message.
struct PciRegisterTableTrailer {
  UINT8 Signature[4];  // "nsbs"
  UINT32 Count;
};
static_assert(sizeof(PciRegisterTableTrailer) == 8, "PciRegisterTableTrailer layout");

constexpr UINT32 kPciRegisterStoreCapacity = 384;

// Records are only appended; the store is never emptied while the driver runs.
struct PciRegisterStore {
  PciRegisterRecord Records[kPciRegisterStoreCapacity];
  UINT32 Count;
};
