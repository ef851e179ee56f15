/*
 * Follows the ACPI tables from the firmware's configuration table to the root pointer, the XSDT
 * and the FADT, and takes the timer port from there.
 */
#include "efi/test/AcpiPmTimer.h"

#include "platform/ByteOrder.h"
#include "platform/Guids.h"

static const EFI_GUID kAcpi20TableGuid = {0x8868E871, 0xE4F1, 0x11D3, {0xBC, 0x22, 0x00, 0x80, 0xC7, 0x3C, 0x88, 0x81}};

static BOOLEAN SignatureIs(const UINT8 *Table, const char *Signature) {
  for (int I = 0; I < 4; I++) {
    if (Table[I] != (UINT8)Signature[I]) {
      return FALSE;
    }
  }
  return TRUE;
}

UINT32 FindPmTimerPort(EFI_SYSTEM_TABLE *SystemTable) {
  const UINT8 *Rsdp = nullptr;
  for (UINTN I = 0; I < SystemTable->NumberOfTableEntries; I++) {
    if (GuidEqual(&SystemTable->ConfigurationTable[I].VendorGuid, &kAcpi20TableGuid)) {
      Rsdp = (const UINT8 *)SystemTable->ConfigurationTable[I].VendorTable;
    }
  }
  if (Rsdp == nullptr) {
    return 0;
  }
  const UINT8 *Xsdt = (const UINT8 *)(UINTN)ReadLe64(Rsdp + 24);
  UINT32 XsdtLength = ReadLe32(Xsdt + 4);
  // The entries are 8-byte addresses after a 36-byte header: a length of 52 holds two, at 36 and
  // 44.
  for (UINT32 Offset = 36; Offset + 8 <= XsdtLength; Offset += 8) {
    const UINT8 *Table = (const UINT8 *)(UINTN)ReadLe64(Xsdt + Offset);
    if (SignatureIs(Table, "FACP")) {
      // The 64-bit address fills bytes 212 to 219, so a table shorter than 220 bytes has only the
      // older field at 76.
      UINT32 Length = ReadLe32(Table + 4);
      // X_PM_TMR_BLK (a Generic Address Structure) wins over PM_TMR_BLK when present.
      if (Length >= 220 && ReadLe64(Table + 212) != 0) {
        return (UINT32)ReadLe64(Table + 212);
      }
      return ReadLe32(Table + 76);
    }
  }
  return 0;
}
