#include "efi/test/QemuFwCfg.h"

namespace {

// The legacy I/O interface of the device on x86: a 16-bit selector, then
// the selected item byte by byte from the data port.
constexpr UINT16 kSelectorPort = 0x510;
constexpr UINT16 kDataPort = 0x511;
constexpr UINT16 kSignatureItem = 0x0000;
constexpr UINT16 kFileDirectoryItem = 0x0019;
constexpr UINTN kFileNameSize = 56;

void Select(UINT16 Item) { __asm__ __volatile__("outw %w0, %w1" : : "a"(Item), "Nd"(kSelectorPort)); }

UINT8 ReadByte() {
  UINT8 Value;
  __asm__ __volatile__("inb %w1, %b0" : "=a"(Value) : "Nd"(kDataPort));
  return Value;
}

// Multi-byte fields of the file directory are big-endian.
UINT32 ReadBe(UINTN Size) {
  UINT32 Value = 0;
  for (UINTN I = 0; I < Size; I++) Value = Value << 8 | ReadByte();
  return Value;
}

}  // namespace

BOOLEAN ReadFwCfgFile(const char *Name, char *Text, UINTN Capacity) {
  Select(kSignatureItem);
  if (ReadByte() != 'Q' || ReadByte() != 'E' || ReadByte() != 'M' || ReadByte() != 'U') {
    return FALSE;
  }
  Select(kFileDirectoryItem);
  UINT32 Count = ReadBe(4);
  UINT32 FileSize = 0;
  UINT16 FileItem = 0;
  BOOLEAN Found = FALSE;
  for (UINT32 I = 0; I < Count && !Found; I++) {
    UINT32 Size = ReadBe(4);
    UINT16 Item = (UINT16)ReadBe(2);
    (void)ReadBe(2);  // reserved
    BOOLEAN Same = TRUE;
    BOOLEAN Ended = FALSE;
    for (UINTN C = 0; C < kFileNameSize; C++) {
      char Byte = (char)ReadByte();
      if (!Ended) {
        Same = Same && Byte == Name[C];
        Ended = Byte == 0 || Name[C] == 0;
      }
    }
    if (Same && Ended) {
      Found = TRUE;
      FileSize = Size;
      FileItem = Item;
    }
  }
  if (!Found || FileSize >= Capacity) {
    return FALSE;
  }
  Select(FileItem);
  for (UINT32 I = 0; I < FileSize; I++) Text[I] = (char)ReadByte();
  Text[FileSize] = 0;
  return TRUE;
}
