// ReadyToBoot: the last messages to the SMM handler, the capture of the PCI
// configuration registers that lead to each attached kind-2 controller, and
// the release of the communication buffer.
#pragma once

#include "platform/PciIo.h"
#include "platform/Uefi.h"
#include "records/PciRegisterStore.h"

// The trailer signature, "nsbs".
extern const UINT8 kPciRegisterTableSignature[4];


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

