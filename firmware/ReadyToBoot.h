// ReadyToBoot: the last messages to the SMM handler, the capture of the PCI
// configuration registers that lead to each attached kind-2 controller, and
// the release of the communication buffer.
#pragma once

#include "platform/PciIo.h"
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
extern const UINT8 kPciRegisterTableSignature[4];

constexpr UINT32 kPciRegisterStoreCapacity = 384;

// Records are only appended; the store is never emptied while the driver runs.
struct PciRegisterStore {
  PciRegisterRecord Records[kPciRegisterStoreCapacity];
  UINT32 Count;
};
extern PciRegisterStore gPciRegisterStore;

// The ReadyToBoot notification: sets ReadyToBootSeen, captures and sends the
// PCI registers, sends the notice, the unregister command and (after a
// successful unregister) its follow-up, frees the communication buffer and
// closes Event.
VOID EFIAPI ReadyToBootNotify(EFI_EVENT Event, VOID *Context);

// Captures the registers of every attached kind-2 controller and of the
// bridges on its device path, and sends the table. A failing bridge or a
// full store sends nothing.
void CapturePciRegisters();

// Appends the bridge registers of one PCI bridge to the store.
[[nodiscard]] EFI_STATUS CaptureBridgeRegisters(EFI_PCI_IO_PROTOCOL *PciIo);

// Empties the store (host tests start each case afresh).
void ForgetPciRegisterStore();
