// Sets the platform up once to load the drive security pieces on every
// boot, the way firmware loads drivers: a Driver#### option for
// drivesec.efi and one for the simulated storage driver, a SysPrep#### option
// for the unlock prompt (system preparation applications run after the
// consoles are up and before the boot target). The platform's own options
// stay: ours are found by their description, take free option numbers when
// they are new, and are appended to DriverOrder and SysPrepOrder. Writes
// only what differs and then resets, so the next boot starts with them; with
// everything in place it changes nothing. "dssetup -remove" takes out what it
// added, and nothing else.
#include "efi/test/Console.h"
#include "firmware/DevicePathOps.h"
#include "platform/Firmware.h"
#include "platform/Guids.h"
#include "platform/LoadedImage.h"
#include "platform/RuntimeServices.h"
#include "platform/ShellParameters.h"

namespace {

constexpr UINT32 kLoadOptionActive = 0x00000001;
constexpr UINT32 kAttributes = EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS |
                               EFI_VARIABLE_RUNTIME_ACCESS;
constexpr UINTN kMaxOption = 512;

struct LoadOption {
  const CHAR16 *Prefix;  // u"Driver" or u"SysPrep"
  const CHAR16 *Order;   // the order variable it belongs to
  const CHAR16 *Description;
  const CHAR16 *File;
};

// The drivers loaded after drivesec: another build of this
// setup names its own in a file (efi/bridge/stock/ for stock firmware).
#ifdef DRIVESEC_SETUP_DRIVERS_FILE
#include DRIVESEC_SETUP_DRIVERS_FILE
#else
#define DRIVESEC_SETUP_DRIVERS {u"Driver", u"DriverOrder", u"drivesec simulated storage", u"\\EFI\\drivesec\\simstorage.efi"},
#endif

constexpr LoadOption kOptions[] = {
    {u"Driver", u"DriverOrder", u"drivesec", u"\\EFI\\drivesec\\drivesec.efi"},
    DRIVESEC_SETUP_DRIVERS
    {u"SysPrep", u"SysPrepOrder", u"drivesec unlock prompt", u"\\EFI\\drivesec\\unlockprompt.efi"},
};

constexpr UINTN kMaxOrder = 128;   // option numbers an order variable may hold here
constexpr UINTN kMaxName = 256;    // characters of a variable name walked over

typedef EFI_STATUS(EFIAPI *EFI_GET_NEXT_VARIABLE_NAME)(UINTN *VariableNameSize, CHAR16 *VariableName,
                                                       EFI_GUID *VendorGuid);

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

// "Driver" + 0x001A gives "Driver001A", as the boot manager names options.
void OptionName(const CHAR16 *Prefix, UINT16 Number, CHAR16 *Out) {
  UINTN N = Chars(Prefix);
  CopyBytes(Out, Prefix, 2 * N);
  for (UINTN I = 0; I < 4; I++) Out[N + I] = u"0123456789ABCDEF"[(Number >> (12 - 4 * I)) & 0xF];
  Out[N + 4] = 0;
}

// The number of a name that is Prefix and four hexadecimal digits.
BOOLEAN OptionNumber(const CHAR16 *Name, const CHAR16 *Prefix, UINT16 *Number) {
  UINTN N = Chars(Prefix);
  for (UINTN I = 0; I < N; I++) {
    if (Name[I] != Prefix[I]) return FALSE;
  }
  UINT16 Value = 0;
  for (UINTN I = 0; I < 4; I++) {
    CHAR16 C = Name[N + I];
    UINT16 Digit = C >= u'0' && C <= u'9' ? C - u'0' : C >= u'A' && C <= u'F' ? C - u'A' + 10 : 0x10;
    if (Digit > 0xF) return FALSE;
    Value = (UINT16)(Value << 4 | Digit);
  }
  if (Name[N + 4] != 0) return FALSE;
  *Number = Value;
  return TRUE;
}

BOOLEAN SameText(const CHAR16 *A, const CHAR16 *B, UINTN MaxChars) {
  for (UINTN I = 0; I < MaxChars; I++) {
    if (A[I] != B[I]) return FALSE;
    if (A[I] == 0) return TRUE;
  }
  return FALSE;
}

BOOLEAN SameGuid(const EFI_GUID &A, const EFI_GUID &B) {
  const UINT8 *X = (const UINT8 *)&A, *Y = (const UINT8 *)&B;
  for (UINTN I = 0; I < sizeof(EFI_GUID); I++) {
    if (X[I] != Y[I]) return FALSE;
  }
  return TRUE;
}

// Our option of this kind, found by its description among every variable
// of the global name space: *Found and its number.
EFI_STATUS FindOwnOption(const LoadOption *O, BOOLEAN *Found, UINT16 *Number) {
  EFI_GET_NEXT_VARIABLE_NAME Next = (EFI_GET_NEXT_VARIABLE_NAME)Runtime()->GetNextVariableName;
  CHAR16 Name[kMaxName] = {0};
  EFI_GUID Guid = {};
  *Found = FALSE;
  for (;;) {
    UINTN Size = sizeof(Name);
    EFI_STATUS Status = Next(&Size, Name, &Guid);
    if (Status == EFI_NOT_FOUND) return EFI_SUCCESS;  // the walk is over
    if (EFI_ERROR(Status)) return Status;  // a name longer than any here: stop rather than guess
    UINT16 N = 0;
    if (!SameGuid(Guid, kEfiGlobalVariableGuid) || !OptionNumber(Name, O->Prefix, &N)) continue;
    UINT8 Option[kMaxOption];
    UINTN OptionSize = sizeof(Option);
    UINT32 Attributes = 0;
    if (EFI_ERROR(Runtime()->GetVariable(Name, &kEfiGlobalVariableGuid, &Attributes, &OptionSize, Option)) ||
        OptionSize < 8) {
      continue;
    }
    if (SameText((const CHAR16 *)(Option + 6), O->Description, (OptionSize - 6) / 2)) {
      *Found = TRUE;
      *Number = N;
      return EFI_SUCCESS;
    }
  }
}

// The lowest option number of this kind that no variable holds.
BOOLEAN FreeOptionNumber(const CHAR16 *Prefix, UINT16 *Number) {
  for (UINT32 N = 0; N <= 0xFFFF; N++) {
    CHAR16 Name[16];
    OptionName(Prefix, (UINT16)N, Name);
    UINTN Size = 0;
    UINT32 Attributes = 0;
    if (Runtime()->GetVariable(Name, &kEfiGlobalVariableGuid, &Attributes, &Size, nullptr) == EFI_NOT_FOUND) {
      *Number = (UINT16)N;
      return TRUE;
    }
  }
  return FALSE;
}

struct Order {
  UINT16 Numbers[kMaxOrder];
  UINTN Count;
};

EFI_STATUS ReadOrder(const CHAR16 *Name, Order *Out) {
  UINTN Size = sizeof(Out->Numbers);
  UINT32 Attributes = 0;
  EFI_STATUS Status = Runtime()->GetVariable(Name, &kEfiGlobalVariableGuid, &Attributes, &Size, Out->Numbers);
  Out->Count = EFI_ERROR(Status) ? 0 : Size / 2;
  return Status == EFI_NOT_FOUND ? EFI_SUCCESS : Status;
}

BOOLEAN InOrder(const Order *O, UINT16 Number) {
  for (UINTN I = 0; I < O->Count; I++) {
    if (O->Numbers[I] == Number) return TRUE;
  }
  return FALSE;
}

// Adds our options, or with Remove takes them out; TRUE in Changed when a
// variable was written.
EFI_STATUS Apply(const EFI_DEVICE_PATH_PROTOCOL *Device, BOOLEAN Remove, BOOLEAN *Changed) {
  for (const LoadOption &O : kOptions) {
    Order Current;
    EFI_STATUS Status = ReadOrder(O.Order, &Current);
    if (EFI_ERROR(Status)) {
      PrintLine("drivesec setup: the load order could not be read");
      return Status;
    }
    UINT16 Number = 0;
    BOOLEAN Have = FALSE;
    Status = FindOwnOption(&O, &Have, &Number);
    if (EFI_ERROR(Status)) {
      PrintLine("drivesec setup: the variable store could not be searched for its options");
      return Status;
    }
    CHAR16 Name[16];
    if (Remove) {
      if (!Have) continue;
      OptionName(O.Prefix, Number, Name);
      Status = Runtime()->SetVariable(Name, &kEfiGlobalVariableGuid, kAttributes, 0, nullptr);
      if (EFI_ERROR(Status)) return Status;
      Order Kept = {{0}, 0};
      for (UINTN I = 0; I < Current.Count; I++) {
        if (Current.Numbers[I] != Number) Kept.Numbers[Kept.Count++] = Current.Numbers[I];
      }
      if (Kept.Count != Current.Count)
        Status = Runtime()->SetVariable(O.Order, &kEfiGlobalVariableGuid, kAttributes, 2 * Kept.Count, Kept.Numbers);
      if (EFI_ERROR(Status)) return Status;
      *Changed = TRUE;
      continue;
    }
    if (!Have && !FreeOptionNumber(O.Prefix, &Number)) return EFI_OUT_OF_RESOURCES;
    OptionName(O.Prefix, Number, Name);
    UINT8 Option[kMaxOption];
    UINTN Size = 0;
    Status = BuildOption(Device, &O, Option, &Size);
    if (!EFI_ERROR(Status)) *Changed = Ensure(Name, Option, Size, &Status) || *Changed;
    if (EFI_ERROR(Status)) {
      PrintLine("drivesec setup: a load option could not be written");
      return Status;
    }
    if (!InOrder(&Current, Number)) {
      if (Current.Count == kMaxOrder) return EFI_OUT_OF_RESOURCES;
      Current.Numbers[Current.Count++] = Number;
      Status = Runtime()->SetVariable(O.Order, &kEfiGlobalVariableGuid, kAttributes, 2 * Current.Count,
                                      Current.Numbers);
      if (EFI_ERROR(Status)) {
        PrintLine("drivesec setup: the load order could not be written");
        return Status;
      }
      *Changed = TRUE;
    }
  }
  return EFI_SUCCESS;
}

// "-remove" (any case) asks for removal; no argument for setup.
EFI_STATUS ReadArguments(EFI_HANDLE ImageHandle, BOOLEAN *Remove) {
  *Remove = FALSE;
  EFI_SHELL_PARAMETERS_PROTOCOL *Shell = nullptr;
  if (EFI_ERROR(gBS->HandleProtocol(ImageHandle, &kEfiShellParametersProtocolGuid, (VOID **)&Shell)) ||
      Shell == nullptr || Shell->Argc <= 1) {
    return EFI_SUCCESS;
  }
  const CHAR16 *A = Shell->Argv[1];
  const CHAR16 *Word = u"-remove";
  BOOLEAN Same = Shell->Argc == 2;
  for (UINTN I = 0; Same && (A[I] != 0 || Word[I] != 0); I++) {
    CHAR16 C = A[I] >= u'A' && A[I] <= u'Z' ? (CHAR16)(A[I] - u'A' + u'a') : A[I];
    Same = C == Word[I];
  }
  if (Same) {
    *Remove = TRUE;
    return EFI_SUCCESS;
  }
  PrintLine("usage: dssetup [-remove]   (no argument: add drivesec's load options; -remove: take them out)");
  return EFI_INVALID_PARAMETER;
}

}  // namespace

extern "C" EFI_STATUS EFIAPI EfiMain(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  RecordSystemTable(SystemTable);
  ConsoleInit(SystemTable);
  BOOLEAN Remove = FALSE;
  EFI_STATUS Status = ReadArguments(ImageHandle, &Remove);
  if (EFI_ERROR(Status)) return Status;
  EFI_LOADED_IMAGE_PROTOCOL *Loaded = nullptr;
  EFI_DEVICE_PATH_PROTOCOL *Device = nullptr;
  Status = gBS->HandleProtocol(ImageHandle, &gEfiLoadedImageProtocolGuid, (VOID **)&Loaded);
  if (!EFI_ERROR(Status)) {
    Status = gBS->HandleProtocol(Loaded->DeviceHandle, &gEfiDevicePathProtocolGuid, (VOID **)&Device);
  }
  if (EFI_ERROR(Status)) {
    PrintLine("drivesec setup: cannot tell which device it runs from");
    return Status;
  }
  BOOLEAN Changed = FALSE;
  Status = Apply(Device, Remove, &Changed);
  if (EFI_ERROR(Status)) {
    PrintLine("drivesec setup: stopped: the load options are as far as it got");
    return Status;
  }
  if (Remove) {
    PrintLine(Changed ? "drivesec setup: drivesec's load options removed; the platform's own are untouched"
                      : "drivesec setup: no drivesec load option to remove");
    return EFI_SUCCESS;
  }
  if (!Changed) {
    PrintLine("drivesec setup: load options in place");
    return EFI_SUCCESS;
  }
  PrintLine("drivesec setup: load options written; resetting to load them");
  Runtime()->ResetSystem(EfiResetCold, EFI_SUCCESS, 0, nullptr);
  return EFI_SUCCESS;
}
