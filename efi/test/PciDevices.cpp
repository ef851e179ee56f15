/*
 * Finds PCI devices through the PCI I/O handles the firmware has published. FindPciDevice and
 * FindBridgeTo each hand a test to FindFirst, which describes one handle after another, skips
 * those it cannot read and stops at the first match. Found is written on a match and left alone
 * otherwise.
 */
#include "efi/test/PciDevices.h"

#include "platform/ByteOrder.h"
#include "platform/Firmware.h"
#include "platform/Guids.h"

BOOLEAN DescribePciDevice(EFI_HANDLE Handle, PciDevice *Device) {
  VOID *Interface = nullptr;
  if (EFI_ERROR(gBS->HandleProtocol(Handle, &gEfiPciIoProtocolGuid, &Interface)) || Interface == nullptr) {
    return FALSE;
  }
  Device->Handle = Handle;
  Device->PciIo = (EFI_PCI_IO_PROTOCOL *)Interface;
  UINTN Segment = 0;
  if (EFI_ERROR(Device->PciIo->GetLocation(Device->PciIo, &Segment, &Device->Bus, &Device->Device,
                                           &Device->Function))) {
    return FALSE;
  }
  UINT32 Ids = ReadPciConfig(Device->PciIo, EfiPciIoWidthUint32, 0x00);
  UINT32 Class = ReadPciConfig(Device->PciIo, EfiPciIoWidthUint32, 0x08);
  // The dword at offset 0 has the vendor in its low half: 0x56781234 gives vendor 0x1234, device
  // 0x5678. At offset 8, 0x01060102 gives base class 0x01 and subclass 0x06.
  Device->VendorId = (UINT16)Ids;
  Device->DeviceId = (UINT16)(Ids >> 16);
  Device->BaseClass = (UINT8)(Class >> 24);
  Device->SubClass = (UINT8)(Class >> 16);
  return Ids != 0xFFFFFFFF;
}

// 0xFFFF for the vendor and 0xFF for a class mean no preference. A device counts as behind a
// bridge when its bus is not 0.
BOOLEAN PciDeviceMatches(const PciDevice *D, UINT16 VendorId, UINT8 BaseClass, UINT8 SubClass, BOOLEAN BehindBridge) {
  return (VendorId == 0xFFFF || D->VendorId == VendorId) && (BaseClass == 0xFF || D->BaseClass == BaseClass) &&
         (SubClass == 0xFF || D->SubClass == SubClass) && ((D->Bus != 0) == (BehindBridge != 0));
}

namespace {

template <typename Match>
BOOLEAN FindFirst(Match Matches, PciDevice *Found) {
  EFI_HANDLE *Handles = nullptr;
  UINTN Count = 0;
  if (EFI_ERROR(gBS->LocateHandleBuffer(ByProtocol, &gEfiPciIoProtocolGuid, nullptr, &Count, &Handles))) {
    return FALSE;
  }
  BOOLEAN Result = FALSE;
  for (UINTN I = 0; I < Count && !Result; I++) {
    PciDevice Device;
    if (DescribePciDevice(Handles[I], &Device) && Matches(Device)) {
      *Found = Device;
      Result = TRUE;
    }
  }
  (void)gBS->FreePool(Handles);  // ours by LocateHandleBuffer's contract
  return Result;
}

}  // namespace

UINT32 ReadPciConfig(EFI_PCI_IO_PROTOCOL *PciIo, EFI_PCI_IO_PROTOCOL_WIDTH Width, UINT32 Offset) {
  // Zeroed so that a read narrower than 32 bits leaves the upper bytes 0.
  UINT8 Bytes[4] = {0, 0, 0, 0};
  if (EFI_ERROR(PciIo->Pci.Read(PciIo, Width, Offset, 1, Bytes))) {
    return 0xFFFFFFFF;
  }
  return ReadLe32(Bytes);
}

BOOLEAN FindPciDevice(UINT16 VendorId, UINT8 BaseClass, UINT8 SubClass, BOOLEAN BehindBridge, PciDevice *Found) {
  return FindFirst(
      [&](const PciDevice &D) { return PciDeviceMatches(&D, VendorId, BaseClass, SubClass, BehindBridge); },
      Found);
}

BOOLEAN FindBridgeTo(UINTN Bus, PciDevice *Found) {
  return FindFirst(
      [&](const PciDevice &D) {
        // The dword at 0x18 has the bridge's secondary bus in its second byte: 0x00020200 yields
        // 2.
        return D.Bus == 0 && D.BaseClass == 0x06 &&
               ((ReadPciConfig(D.PciIo, EfiPciIoWidthUint32, 0x18) >> 8) & 0xFF) == Bus;
      },
      Found);
}
