/*
 * Decides which drives exist and where each one sits. LoadDriveList reads the list file through
 * the volume this image was loaded from and parses it, falling back to the built-in list;
 * PlacementOf then maps a drive's kind to its controller and variable name.
 */
#include "efi/storage/StorageConfig.h"

#include "efi/test/Console.h"
#include "platform/Firmware.h"
#include "platform/Guids.h"
#include "platform/LoadedImage.h"
#include "platform/SimpleFileSystem.h"

namespace {

// The three record kinds on three real controllers of QEMU's q35: the SATA
// controller, the virtio device behind the PCIe root port, the virtio
// boot disk's controller.
const DrivePlacement kPlacements[3] = {
    {"drive 1", u"SimDrive1", 0xFFFF, 0x01, 0x06, FALSE},
    {"drive 2", u"SimDrive2", 0x1AF4, 0xFF, 0xFF, TRUE},
    {"drive 3", u"SimDrive3", 0x1AF4, 0x01, 0xFF, FALSE},
};

constexpr UINTN kMaxListFile = 1024;

// The file's bytes into Text; 0 when there is no such file.
UINTN ReadListFile(EFI_HANDLE ImageHandle, char *Text, UINTN Capacity) {
  EFI_LOADED_IMAGE_PROTOCOL *Loaded = nullptr;
  EFI_SIMPLE_FILE_SYSTEM_PROTOCOL *Volume = nullptr;
  EFI_FILE_PROTOCOL *Root = nullptr;
  EFI_FILE_PROTOCOL *File = nullptr;
  // The order matters: each call uses what the one before it returned, and the first failure ends
  // the chain before anything is open.
  if (EFI_ERROR(gBS->HandleProtocol(ImageHandle, &gEfiLoadedImageProtocolGuid, (VOID **)&Loaded)) ||
      EFI_ERROR(gBS->HandleProtocol(Loaded->DeviceHandle, &kEfiSimpleFileSystemProtocolGuid, (VOID **)&Volume)) ||
      EFI_ERROR(Volume->OpenVolume(Volume, &Root))) {
    return 0;
  }
  UINTN Size = 0;
  if (!EFI_ERROR(Root->Open(Root, &File, u"\\EFI\\drivesec\\simstorage.cfg", EFI_FILE_MODE_READ, 0))) {
    // Size goes in as the room in Text and comes back as the bytes read; no terminator is added,
    // so the length must travel with the text.
    Size = Capacity;
    if (EFI_ERROR(File->Read(File, &Size, Text))) Size = 0;
    (void)File->Close(File);
  }
  (void)Root->Close(Root);
  return Size;
}

}  // namespace

// Kinds count from 1, the table from 0: kind 2 gives entry 1, while 0 or 4 gives null.
const DrivePlacement *PlacementOf(UINT32 Kind) { return Kind >= 1 && Kind <= 3 ? &kPlacements[Kind - 1] : nullptr; }

void LoadDriveList(EFI_HANDLE ImageHandle, sim::DriveList *List) {
  char Text[kMaxListFile];
  UINTN Size = ReadListFile(ImageHandle, Text, sizeof(Text));
  UINT32 Line = 0;
  const char *Problem = nullptr;
  // An empty or unreadable file counts as no file and leads to the defaults without a message.
  if (Size != 0) {
    Problem = sim::ParseDriveList(Text, (UINT32)Size, List, &Line);
    if (Problem == nullptr) {
      PrintLine("simulated storage: drives from \\EFI\\drivesec\\simstorage.cfg");
      return;
    }
    Print("simulated storage: simstorage.cfg line ");
    PrintDec(Line);
    Print(": ");
    Print(Problem);
    PrintLine("; the default drives instead");
  }
  (void)sim::ParseDriveList(sim::kDefaultDriveList, sim::kDefaultDriveListLength, List, &Line);
}

const EFI_GUID kSimDriveStateGuid = {0x5D3B7C20, 0x8E41, 0x4F6A, {0x9B, 0x0D, 0x27, 0xC4, 0x61, 0xE3, 0x5A, 0x18}};
