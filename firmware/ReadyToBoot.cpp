#include "firmware/ReadyToBoot.h"

#include "firmware/DevicePathOps.h"
#include "firmware/Guids.h"
#include "firmware/SmmHandoff.h"
#include "platform/ByteOrder.h"
#include "platform/DevicePath.h"
#include "platform/Firmware.h"
#include "platform/Guids.h"
#include "records/DeviceRecords.h"
#include "records/DriverState.h"


const UINT8 kPciRegisterTableSignature[4] = {'n', 's', 'b', 's'};

namespace {

// A register to read: its offset and width. The value keeps only the
// register's own bytes, whatever the read writes beyond them.
struct PciRegisterEntry {
  UINT8 Offset;
  UINT8 Width;  // an EFI_PCI_IO_PROTOCOL_WIDTH: 8, 16 or 32 bits
};

UINT32 WidthMask(UINT8 Width) {
  return Width == EfiPciIoWidthUint8 ? 0xFF : Width == EfiPciIoWidthUint16 ? 0xFFFF : 0xFFFFFFFF;
}

// Type 1 header: bus numbers, I/O, memory and prefetchable windows, then command.
constexpr PciRegisterEntry kBridgeRegisterList[] = {
    {0x18, EfiPciIoWidthUint32}, {0x1C, EfiPciIoWidthUint16}, {0x20, EfiPciIoWidthUint32},
    {0x24, EfiPciIoWidthUint32}, {0x04, EfiPciIoWidthUint8},
};

// Type 0 header: BAR 0 to 5, then command.
constexpr PciRegisterEntry kEndpointRegisterList[] = {
    {0x10, EfiPciIoWidthUint32}, {0x14, EfiPciIoWidthUint32}, {0x18, EfiPciIoWidthUint32},
    {0x1C, EfiPciIoWidthUint32}, {0x20, EfiPciIoWidthUint32}, {0x24, EfiPciIoWidthUint32},
    {0x04, EfiPciIoWidthUint8},
};

// The dword at 0x08 carries the base class in its top byte: 0x06040001 >> 24 gives 0x06, a bridge.
constexpr UINT32 kClassCodeRegister = 0x08;
constexpr UINT32 kBridgeBaseClass = 0x06;
// A configuration read that no device answers returns all ones.
constexpr UINT32 kAbsentDevice = 0xFFFFFFFF;

struct PciLocation {
  UINTN Bus;
  UINTN Device;
  UINTN Function;
};

// Value is written even when the read fails, so callers must test the status before using it.
[[nodiscard]] EFI_STATUS ReadConfig32(EFI_PCI_IO_PROTOCOL *PciIo, UINT32 Offset, UINT32 *Value) {
  UINT8 Bytes[4] = {0, 0, 0, 0};
  EFI_STATUS Status = PciIo->Pci.Read(PciIo, EfiPciIoWidthUint32, Offset, 1, Bytes);
  *Value = ReadLe32(Bytes);
  return Status;
}

[[nodiscard]] EFI_STATUS ReadLocation(EFI_PCI_IO_PROTOCOL *PciIo, PciLocation *Location) {
  // The segment is read because GetLocation demands it, then dropped; the records have no place
  // for it.
  UINTN Segment = 0;
  *Location = PciLocation{0, 0, 0};
  return PciIo->GetLocation(PciIo, &Segment, &Location->Bus, &Location->Device, &Location->Function);
}

// Reads one register and appends it. A failed read returns its status; a
// full store sets StoreFull (and returns EFI_OUT_OF_RESOURCES), so a read
// failing with that same code is not taken for it.
[[nodiscard]] EFI_STATUS AppendRegister(EFI_PCI_IO_PROTOCOL *PciIo, const PciLocation &Location,
                                        const PciRegisterEntry &Register, BOOLEAN *StoreFull) {
  *StoreFull = FALSE;
  UINT8 Bytes[4] = {0, 0, 0, 0};
  EFI_STATUS Status = PciIo->Pci.Read(PciIo, (EFI_PCI_IO_PROTOCOL_WIDTH)Register.Width, Register.Offset, 1, Bytes);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  if (gDriver.PciRegisters.Count >= kPciRegisterStoreCapacity) {
    *StoreFull = TRUE;
    return EFI_OUT_OF_RESOURCES;
  }
  PciRegisterRecord *Record = &gDriver.PciRegisters.Records[gDriver.PciRegisters.Count];
  UINT32 Address = (((((UINT32)Location.Bus << 8) + (UINT32)Location.Device) << 8) + (UINT32)Location.Function) << 8;
  Record->Address = (UINT32)(Address + Register.Offset);
  Record->Width = Register.Width;
  Record->Reserved = 0;
  Record->Value = ReadLe32(Bytes) & WidthMask(Register.Width);
  gDriver.PciRegisters.Count++;
  return EFI_SUCCESS;
}

// SkipController gives up one controller and lets the capture go on; EndCapture stops everything,
// and no table is sent.
enum class WalkResult { Done, SkipController, EndCapture };

BOOLEAN IsPciNode(const EFI_DEVICE_PATH_PROTOCOL *Node) {
  return Node->Type == HARDWARE_DEVICE_PATH && Node->SubType == HW_PCI_DP;
}

// The PCI I/O of the device the first PrefixBytes of Path lead to, when that
// device is a PCI bridge; null when it is not, or cannot be reached or read.
// NoMemory tells a prefix that could not be built.
EFI_PCI_IO_PROTOCOL *BridgeAt(const EFI_DEVICE_PATH_PROTOCOL *Path, UINTN PrefixBytes, BOOLEAN *NoMemory) {
  EFI_DEVICE_PATH_PROTOCOL *Prefix = BuildDevicePath(Path, PrefixBytes, nullptr, 0);
  *NoMemory = Prefix == nullptr;
  if (Prefix == nullptr) {
    return nullptr;
  }
  EFI_DEVICE_PATH_PROTOCOL *Remaining = Prefix;
  EFI_HANDLE Handle = nullptr;
  EFI_PCI_IO_PROTOCOL *PciIo = nullptr;
  UINT32 ClassRegister = 0;
  if (!EFI_ERROR(gBS->LocateDevicePath(&gEfiDevicePathProtocolGuid, &Remaining, &Handle))) {
    PciIo = (EFI_PCI_IO_PROTOCOL *)HandleInterface(Handle, &gEfiPciIoProtocolGuid);
  }
  (void)gBS->FreePool(Prefix);  // ours; a refusal leaves nothing to do
  if (PciIo == nullptr || EFI_ERROR(ReadConfig32(PciIo, kClassCodeRegister, &ClassRegister)) ||
      (ClassRegister >> 24) != kBridgeBaseClass) {
    return nullptr;
  }
  return PciIo;
}

// Takes the bridge registers of every PCI bridge on Path, outermost first;
// each PCI node's device is found by the path up to and including the node.
WalkResult CaptureBridgesOnPath(const EFI_DEVICE_PATH_PROTOCOL *Path) {
  UINTN Offset = 0;
  for (;;) {
    const EFI_DEVICE_PATH_PROTOCOL *Node = (const EFI_DEVICE_PATH_PROTOCOL *)((const UINT8 *)Path + Offset);
    if (IsEndOfEntirePath(Node)) {
      return WalkResult::Done;
    }
    UINT16 Length = DevicePathNodeLength(Node);
    if (Length < sizeof(EFI_DEVICE_PATH_PROTOCOL)) {
      return WalkResult::SkipController;  // a damaged path would never end
    }
    Offset += Length;
    if (!IsPciNode(Node)) {
      continue;
    }
    BOOLEAN NoMemory = FALSE;
    EFI_PCI_IO_PROTOCOL *Bridge = BridgeAt(Path, Offset, &NoMemory);
    if (NoMemory) {
      return WalkResult::SkipController;
    }
    if (Bridge != nullptr && EFI_ERROR(CaptureBridgeRegisters(Bridge))) {
      return WalkResult::EndCapture;
    }
  }
}

// The device path of a kind-2 controller whose drive is attached; null for
// any other handle.
const EFI_DEVICE_PATH_PROTOCOL *AttachedControllerPath(EFI_HANDLE ControllerHandle) {
  VOID *Controller = HandleInterface(ControllerHandle, &gStorageControllerProtocolGuid);
  if (Controller == nullptr) {
    return nullptr;
  }
  ControllerDeviceEntry *First = RecordFirstDevice(AsStorageRecord(Controller), kDeviceKindController);
  if (First == nullptr || EFI_ERROR(TestProtocol(First->DeviceHandle, &gDriveSecurityProtocolGuid))) {
    return nullptr;  // no drive, or its drive is not attached
  }
  return (const EFI_DEVICE_PATH_PROTOCOL *)HandleInterface(ControllerHandle, &gEfiDevicePathProtocolGuid);
}

// The controller's own registers. FALSE ends the whole capture (a full
// store); a failed read skips just that register.
BOOLEAN CaptureEndpointRegisters(EFI_HANDLE ControllerHandle) {
  EFI_PCI_IO_PROTOCOL *PciIo = (EFI_PCI_IO_PROTOCOL *)HandleInterface(ControllerHandle, &gEfiPciIoProtocolGuid);
  if (PciIo == nullptr) {
    return TRUE;
  }
  PciLocation Location;
  UINT32 Identifiers = 0;
  if (EFI_ERROR(ReadLocation(PciIo, &Location)) || EFI_ERROR(ReadConfig32(PciIo, 0, &Identifiers)) ||
      Identifiers == kAbsentDevice) {
    return TRUE;
  }
  for (const PciRegisterEntry &Register : kEndpointRegisterList) {
    BOOLEAN StoreFull = FALSE;
    (void)AppendRegister(PciIo, Location, Register, &StoreFull);
    if (StoreFull) {
      return FALSE;
    }
  }
  return TRUE;
}

// Captures one kind-2 controller: the bridges on its path, then itself.
// FALSE ends the whole capture.
BOOLEAN CaptureController(EFI_HANDLE ControllerHandle) {
  const EFI_DEVICE_PATH_PROTOCOL *Path = AttachedControllerPath(ControllerHandle);
  if (Path == nullptr) {
    return TRUE;
  }
  switch (CaptureBridgesOnPath(Path)) {
    case WalkResult::EndCapture:
      return FALSE;
    case WalkResult::SkipController:
      return TRUE;
    case WalkResult::Done:
      break;
  }
  return CaptureEndpointRegisters(ControllerHandle);
}

void SendPciRegisterTable() {
  UINT32 Count = gDriver.PciRegisters.Count;
  UINTN RecordBytes = (UINTN)Count * sizeof(PciRegisterRecord);
  UINTN TableSize = RecordBytes + sizeof(PciRegisterTableTrailer);
  UINT8 *Table = nullptr;
  if (EFI_ERROR(AllocateBootPool(TableSize, (VOID **)&Table))) {
    return;
  }
  CopyBytes(Table, gDriver.PciRegisters.Records, RecordBytes);
  CopyBytes(Table + RecordBytes + offsetof(PciRegisterTableTrailer, Signature), kPciRegisterTableSignature,
            sizeof(kPciRegisterTableSignature));
  WriteLe32(Table + RecordBytes + offsetof(PciRegisterTableTrailer, Count), Count);
  if (gDriver.SmmCommBuffer != nullptr) {
    UINTN CommSize = 0;
    (void)SendSmmMessage(&gSmmPciRegisterTableGuid, Table, TableSize, &CommSize);  // nobody is told of a failure
  }
  (void)gBS->FreePool(Table);  // ours; a refusal leaves nothing to do
}

// The notice is a courtesy: its outcome changes nothing that follows.
void SendReadyToBootNotice() {
  UINTN CommSize = 0;
  (void)SendSmmMessage(&gSmmReadyToBootNoticeGuid, nullptr, sizeof(SmmReadyToBootNotice), &CommSize);
}

// The unregister command and, only once the handler took it, its follow-up:
// the same message under the follow-up's GUID, with the CommSize the command
// left. The follow-up's answer changes nothing here.
void SendUnregister() {
  UINTN CommSize = 0;
  if (EFI_ERROR(SendSmmMessage(&gSmmDriveRecordGuid, kSmmUnregisterCommand, sizeof(kSmmUnregisterCommand),
                               &CommSize))) {
    return;
  }
  CopyBytes(gDriver.SmmCommBuffer + offsetof(EFI_SMM_COMMUNICATE_HEADER, HeaderGuid), &gSmmUnregisterGuid,
            sizeof(EFI_GUID));
  (void)SmmCommunicate(&CommSize);
}

}  // namespace

// SendPciRegisterTable does not check the size at run time and relies on this; raising the store's
// capacity may require a larger buffer.
static_assert(kPciRegisterStoreCapacity * sizeof(PciRegisterRecord) + sizeof(PciRegisterTableTrailer) +
                      kSmmHeaderSize <=
                  kSmmCommBufferSize,
              "a full table fits the communication buffer");

EFI_STATUS CaptureBridgeRegisters(EFI_PCI_IO_PROTOCOL *PciIo) {
  PciLocation Location;
  EFI_STATUS Status = ReadLocation(PciIo, &Location);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  // Stops at the first failure. Registers already appended stay in the store, but the walk then
  // ends the capture and they are not sent.
  for (const PciRegisterEntry &Register : kBridgeRegisterList) {
    BOOLEAN StoreFull = FALSE;
    Status = AppendRegister(PciIo, Location, Register, &StoreFull);
    if (EFI_ERROR(Status)) {
      return Status;
    }
  }
  return EFI_SUCCESS;
}

void CapturePciRegisters() {
  EFI_HANDLE *Handles = nullptr;
  UINTN HandleCount = 0;
  EFI_STATUS Status =
      gBS->LocateHandleBuffer(ByProtocol, &gStorageControllerProtocolGuid, nullptr, &HandleCount, &Handles);
  if (EFI_ERROR(Status)) {
    return;
  }
  BOOLEAN Complete = TRUE;
  // Complete turns FALSE when a controller ends the capture, which stops the loop and holds back
  // the table; skipped controllers leave it TRUE.
  for (UINTN Index = 0; Index < HandleCount && Complete; Index++) {
    Complete = CaptureController(Handles[Index]);
  }
  if (Complete) {
    SendPciRegisterTable();
  }
  if (Handles != nullptr) {
    (void)gBS->FreePool(Handles);  // ours by LocateHandleBuffer's contract
  }
}

VOID EFIAPI ReadyToBootNotify(EFI_EVENT Event, VOID *Context) {
  gDriver.ReadyToBootSeen = 1;
  CapturePciRegisters();
  if (gDriver.SmmCommBuffer != nullptr) {
    SendReadyToBootNotice();
    SendUnregister();
    // Nothing is sent after this point.
    (void)gBS->FreePool(gDriver.SmmCommBuffer);  // a refusal leaves nothing to do
    gDriver.SmmCommBuffer = nullptr;
  }
  (void)gBS->CloseEvent(Event);  // runs once; a refused close has no remedy here
}
