// Sets the platform up once to load the drive security pieces on every
// boot, the way firmware loads drivers: Driver0000 drivesec.efi,
// Driver0001 the simulated storage driver, SysPrep0000 the unlock prompt
// (system preparation applications run after the consoles are up and
// before the boot target). Writes only what differs and then resets, so the
// next boot starts with them; with everything in place it changes nothing.
#include "efi/test/Console.h"
#include "firmware/DevicePathOps.h"
#include "platform/Firmware.h"
#include "platform/Guids.h"
#include "platform/LoadedImage.h"
#include "platform/RuntimeServices.h"

namespace {

constexpr UINT32 kLoadOptionActive = 0x00000001;
constexpr UINT32 kAttributes = EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS |
                               EFI_VARIABLE_RUNTIME_ACCESS;
constexpr UINTN kMaxOption = 512;

struct LoadOption {
  const CHAR16 *Variable;
  const CHAR16 *Description;
  const CHAR16 *File;
};

// The drivers after drivesec, Driver0001 and on: another build of this
// setup names its own in a file (efi/bridge/stock/ for stock firmware).
#ifdef DRIVESEC_SETUP_DRIVERS_FILE
#include DRIVESEC_SETUP_DRIVERS_FILE
#else
#define DRIVESEC_SETUP_DRIVERS {u"Driver0001", u"drivesec simulated storage", u"\\EFI\\drivesec\\simstorage.efi"},
#endif

constexpr LoadOption kOptions[] = {
    {u"Driver0000", u"drivesec", u"\\EFI\\drivesec\\drivesec.efi"},
    DRIVESEC_SETUP_DRIVERS
    {u"SysPrep0000", u"drivesec unlock prompt", u"\\EFI\\drivesec\\unlockprompt.efi"},
};
constexpr UINTN kDriverCount = sizeof(kOptions) / sizeof(kOptions[0]) - 1;

EFI_RUNTIME_SERVICES *Runtime() { return (EFI_RUNTIME_SERVICES *)gST->RuntimeServices; }

UINTN Chars(const CHAR16 *Text) {
  UINTN N = 0;
  while (Text[N] != 0) N++;
  return N;
}

// Writes the variable unless it already holds exactly these bytes; TRUE
// when it was written.
BOOLEAN Ensure(const CHAR16 *Name, const VOID *Data, UINTN Size, EFI_STATUS *Status) {
  UINT8 Current[kMaxOption];
  UINTN CurrentSize = sizeof(Current);
  UINT32 Attributes = 0;
  *Status = Runtime()->GetVariable(Name, &kEfiGlobalVariableGuid, &Attributes, &CurrentSize, Current);
  if (!EFI_ERROR(*Status) && CurrentSize == Size && Attributes == kAttributes) {
    BOOLEAN Same = TRUE;
    for (UINTN I = 0; I < Size; I++) Same = Same && Current[I] == ((const UINT8 *)Data)[I];
    if (Same) {
      *Status = EFI_SUCCESS;
      return FALSE;
    }
  }
  *Status = Runtime()->SetVariable(Name, &kEfiGlobalVariableGuid, kAttributes, Size, Data);
  return TRUE;
}

// EFI_LOAD_OPTION: attributes, path length, description, the file's path on
// the device this application came from.
EFI_STATUS BuildOption(const EFI_DEVICE_PATH_PROTOCOL *Device, const LoadOption *O, UINT8 *Out, UINTN *Size) {
  UINTN FileChars = Chars(O->File);
  UINT8 Node[4 + 2 * 64] = {MEDIA_DEVICE_PATH, MEDIA_FILEPATH_DP};
  UINTN NodeLength = 4 + 2 * (FileChars + 1);
  if (NodeLength > sizeof(Node)) return EFI_BAD_BUFFER_SIZE;
  Node[2] = (UINT8)NodeLength;
  Node[3] = (UINT8)(NodeLength >> 8);
  CopyBytes(Node + 4, O->File, 2 * (FileChars + 1));
  EFI_DEVICE_PATH_PROTOCOL *Path = AppendPathNode(Device, (const EFI_DEVICE_PATH_PROTOCOL *)Node);
  if (Path == nullptr) return EFI_OUT_OF_RESOURCES;
  UINTN PathSize = DevicePathSize(Path);
  UINTN DescriptionSize = 2 * (Chars(O->Description) + 1);
  *Size = 6 + DescriptionSize + PathSize;
  EFI_STATUS Status = EFI_SUCCESS;
  if (*Size > kMaxOption || PathSize == 0) {
    Status = EFI_BAD_BUFFER_SIZE;
  } else {
    UINT32 Attributes = kLoadOptionActive;
    UINT16 Length = (UINT16)PathSize;
    CopyBytes(Out, &Attributes, 4);
    CopyBytes(Out + 4, &Length, 2);
    CopyBytes(Out + 6, O->Description, DescriptionSize);
    CopyBytes(Out + 6 + DescriptionSize, Path, PathSize);
  }
  (void)gBS->FreePool(Path);
  return Status;
}

}  // namespace

extern "C" EFI_STATUS EFIAPI EfiMain(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  RecordSystemTable(SystemTable);
  ConsoleInit(SystemTable);
  EFI_LOADED_IMAGE_PROTOCOL *Loaded = nullptr;
  EFI_DEVICE_PATH_PROTOCOL *Device = nullptr;
  EFI_STATUS Status = gBS->HandleProtocol(ImageHandle, &gEfiLoadedImageProtocolGuid, (VOID **)&Loaded);
  if (!EFI_ERROR(Status)) {
    Status = gBS->HandleProtocol(Loaded->DeviceHandle, &gEfiDevicePathProtocolGuid, (VOID **)&Device);
  }
  if (EFI_ERROR(Status)) {
    PrintLine("drivesec setup: cannot tell which device it runs from");
    return Status;
  }
  BOOLEAN Changed = FALSE;
  for (const LoadOption &O : kOptions) {
    UINT8 Option[kMaxOption];
    UINTN Size = 0;
    Status = BuildOption(Device, &O, Option, &Size);
    if (!EFI_ERROR(Status)) Changed = Ensure(O.Variable, Option, Size, &Status) || Changed;
    if (EFI_ERROR(Status)) {
      PrintLine("drivesec setup: a load option could not be written");
      return Status;
    }
  }
  UINT16 DriverOrder[kDriverCount];
  for (UINTN I = 0; I < kDriverCount; I++) DriverOrder[I] = (UINT16)I;
  const UINT16 SysPrepOrder[1] = {0x0000};
  Changed = Ensure(u"DriverOrder", DriverOrder, sizeof(DriverOrder), &Status) || Changed;
  if (!EFI_ERROR(Status)) Changed = Ensure(u"SysPrepOrder", SysPrepOrder, sizeof(SysPrepOrder), &Status) || Changed;
  if (EFI_ERROR(Status)) {
    PrintLine("drivesec setup: the load order could not be written");
    return Status;
  }
  if (!Changed) {
    PrintLine("drivesec setup: load options in place");
    return EFI_SUCCESS;
  }
  PrintLine("drivesec setup: load options written; resetting to load them");
  Runtime()->ResetSystem(EfiResetCold, EFI_SUCCESS, 0, nullptr);
  return EFI_SUCCESS;
}
