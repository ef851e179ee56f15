/*
 * Finds the memory type of an address by taking a copy of the firmware's memory map and walking
 * its descriptors until one covers the address.
 */
#include "efi/test/MemoryMap.h"

#include "platform/Firmware.h"

BOOLEAN MemoryTypeOf(UINT64 Address, UINT32 *Type) {
  UINTN Size = 0, Key = 0, DescriptorSize = 0;
  UINT32 Version = 0;
  (void)gBS->GetMemoryMap(&Size, nullptr, &Key, &DescriptorSize, &Version);  // asks for the size only
  // Room for the descriptors our own allocation may add.
  Size += 8 * (DescriptorSize != 0 ? DescriptorSize : sizeof(EFI_MEMORY_DESCRIPTOR));
  UINT8 *Map = nullptr;
  if (EFI_ERROR(AllocateBootPool(Size, (VOID **)&Map))) {
    return FALSE;
  }
  BOOLEAN Found = FALSE;
  if (!EFI_ERROR(gBS->GetMemoryMap(&Size, (EFI_MEMORY_DESCRIPTOR *)Map, &Key, &DescriptorSize, &Version)) &&
      DescriptorSize != 0) {
    // The step is the firmware's DescriptorSize, which may be larger than the structure declared
    // here.
    for (UINTN Offset = 0; Offset + DescriptorSize <= Size && !Found; Offset += DescriptorSize) {
      const EFI_MEMORY_DESCRIPTOR *D = (const EFI_MEMORY_DESCRIPTOR *)(Map + Offset);
      // Subtracting the start avoids an overflow in start plus length; two pages from 0x100000
      // cover addresses up to 0x101FFF.
      if (Address >= D->PhysicalStart && Address - D->PhysicalStart < D->NumberOfPages * 4096) {
        *Type = D->Type;
        Found = TRUE;
      }
    }
  }
  (void)gBS->FreePool(Map);  // ours
  return Found;
}
