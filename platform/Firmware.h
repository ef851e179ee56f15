// The firmware services the system relies on, reached through the system
// table recorded at start-up.
#pragma once

#include "platform/SystemTable.h"

extern EFI_SYSTEM_TABLE *gST;
extern EFI_BOOT_SERVICES *gBS;

// Records the system table and its boot services; the entry point calls it
// before anything else, host tests call it with the simulated firmware.
void RecordSystemTable(EFI_SYSTEM_TABLE *SystemTable);

// Pool allocation of boot-services data, the type of every ordinary buffer.
[[nodiscard]] EFI_STATUS AllocateBootPool(UINTN Size, VOID **Buffer);
// Zero fill through SetMem, also used to wipe secrets (a call through the
// table cannot be optimised away).
void ZeroMem(VOID *Buffer, UINTN Size);
void CopyBytes(VOID *Destination, const VOID *Source, UINTN Length);
// Wipes Size bytes and returns the buffer to the pool; a null buffer is ignored.
void WipeAndFreePool(VOID *Buffer, UINTN Size);
// The interface Handle carries for Guid; null when HandleProtocol fails or
// gives none.
VOID *HandleInterface(EFI_HANDLE Handle, const EFI_GUID *Guid);
// Whether Handle carries Guid (OpenProtocol, test only): its status.
EFI_STATUS TestProtocol(EFI_HANDLE Handle, const EFI_GUID *Guid);
