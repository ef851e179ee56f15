#include "platform/Firmware.h"

EFI_SYSTEM_TABLE *gST;
EFI_BOOT_SERVICES *gBS;

void RecordSystemTable(EFI_SYSTEM_TABLE *SystemTable) {
  gST = SystemTable;
  gBS = SystemTable != nullptr ? SystemTable->BootServices : nullptr;
}

EFI_STATUS AllocateBootPool(UINTN Size, VOID **Buffer) {
  *Buffer = nullptr;
  EFI_STATUS Status = gBS->AllocatePool(EfiBootServicesData, Size, Buffer);
  // A failed call leaves null in the caller's pointer, whatever the service stored there.
  if (EFI_ERROR(Status)) {
    *Buffer = nullptr;
  }
  return Status;
}

void ZeroMem(VOID *Buffer, UINTN Size) {
  if (Size != 0) {
    gBS->SetMem(Buffer, Size, 0);
  }
}

void CopyBytes(VOID *Destination, const VOID *Source, UINTN Length) {
  if (Length != 0) {
    gBS->CopyMem(Destination, Source, Length);
  }
}

void WipeAndFreePool(VOID *Buffer, UINTN Size) {
  if (Buffer == nullptr) {
    return;
  }
  // The wipe has to come first: once freed, the memory belongs to the pool again.
  ZeroMem(Buffer, Size);
  (void)gBS->FreePool(Buffer);  // nothing useful can be done if the pool refuses
}

VOID *HandleInterface(EFI_HANDLE Handle, const EFI_GUID *Guid) {
  VOID *Interface = nullptr;
  if (EFI_ERROR(gBS->HandleProtocol(Handle, Guid, &Interface))) {
    return nullptr;
  }
  return Interface;
}

EFI_STATUS TestProtocol(EFI_HANDLE Handle, const EFI_GUID *Guid) {
  return gBS->OpenProtocol(Handle, Guid, nullptr, nullptr, nullptr, EFI_OPEN_PROTOCOL_TEST_PROTOCOL);
}
