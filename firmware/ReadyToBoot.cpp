/*
 * Collects PCI configuration registers into one store and sends them to the SMM handler, then
 * takes leave of that handler. ReadyToBootNotify drives it: CapturePciRegisters visits the storage
 * controllers, CaptureController takes the bridges above one and then its own registers, and
 * AppendRegister writes each value to gPciRegisterStore. The finished store goes out as a single
 * table through gDriver.SmmCommBuffer. That buffer also carries the closing messages and is freed
 * after them, so the capture has to come first.
 */
#include "firmware/ReadyToBoot.h"

#include "firmware/DevicePathOps.h"
#include "firmware/DriverState.h"
#include "firmware/Guids.h"
#include "firmware/SmmHandoff.h"
#include "platform/ByteOrder.h"
#include "platform/DevicePath.h"
#include "platform/Firmware.h"
#include "platform/Guids.h"
#include "records/DeviceRecords.h"

// Count is both the number of records and the index of the next free one. Records are appended
// without looking for duplicates, so a bridge above two controllers is stored once for each.
PciRegisterStore gPciRegisterStore;

const UINT8 kPciRegisterTableSignature[4] = {'n', 's', 'b', 's'};

namespace {

// One register to read. Mask is applied to the value after it has been widened to 32 bits.
struct PciRegisterEntry {
  UINT32 Offset;
  EFI_PCI_IO_PROTOCOL_WIDTH Width;
  UINT32 Mask;
};

// Type 1 header: bus numbers, I/O, memory and prefetchable windows, then command.
constexpr PciRegisterEntry kBridgeRegisterList[] = {
    {0x18, EfiPciIoWidthUint32, 0xFFFFFFFF},
    {0x1C, EfiPciIoWidthUint16, 0xFFFF},
    {0x20, EfiPciIoWidthUint32, 0xFFFFFFFF},
    {0x24, EfiPciIoWidthUint32, 0xFFFFFFFF},
    {0x04, EfiPciIoWidthUint8, 0xFF},
};

// Type 0 header: BAR 0 to 5, then command.
constexpr PciRegisterEntry kEndpointRegisterList[] = {
    {0x10, EfiPciIoWidthUint32, 0xFFFFFFFF}, {0x14, EfiPciIoWidthUint32, 0xFFFFFFFF},
    {0x18, EfiPciIoWidthUint32, 0xFFFFFFFF}, {0x1C, EfiPciIoWidthUint32, 0xFFFFFFFF},
    {0x20, EfiPciIoWidthUint32, 0xFFFFFFFF}, {0x24, EfiPciIoWidthUint32, 0xFFFFFFFF},
    {0x04, EfiPciIoWidthUint8, 0xFF},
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
  // Zeroed first because narrower reads fill only the low bytes: a 16-bit read of F1 01 becomes
  // 0x000001F1.
  UINT8 Bytes[4] = {0, 0, 0, 0};
  EFI_STATUS Status = PciIo->Pci.Read(PciIo, Register.Width, Register.Offset, 1, Bytes);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  // Tested after the read, so a register that cannot be read reports its own error even when the
  // store is full.
  if (gPciRegisterStore.Count >= kPciRegisterStoreCapacity) {
    *StoreFull = TRUE;
    return EFI_OUT_OF_RESOURCES;
  }
  PciRegisterRecord *Record = &gPciRegisterStore.Records[gPciRegisterStore.Count];
  // Packs bus, device and function into one byte each and leaves the low byte for the register.
  // Bus 1, device 2, function 3 gives 0x01020300, and offset 0x10 then makes it 0x01020310.
  UINT32 Address = (((((UINT32)Location.Bus << 8) + (UINT32)Location.Device) << 8) + (UINT32)Location.Function) << 8;
  Record->Address = (UINT32)(Address + Register.Offset);
  Record->Width = Register.Width;
  Record->Reserved = 0;
  Record->Value = ReadLe32(Bytes) & Register.Mask;
  // Counted only once the record is complete, so an early return leaves the store as it was.
  gPciRegisterStore.Count++;
  return EFI_SUCCESS;
}

// SkipController gives up one controller and lets the capture go on; EndCapture stops everything,
// and no table is sent.
enum class WalkResult { Done, SkipController, EndCapture };

// Takes the bridge registers of every PCI bridge on Path, outermost first.
WalkResult CaptureBridgesOnPath(const EFI_DEVICE_PATH_PROTOCOL *Path) {
  // A growing copy of the path from its root up to the current node, rebuilt for each node so that
  // every bridge can be looked up by its own path.
  EFI_DEVICE_PATH_PROTOCOL *Prefix = nullptr;
  WalkResult Result = WalkResult::Done;
  const EFI_DEVICE_PATH_PROTOCOL *Node = Path;
  while (!IsEndOfEntirePath(Node)) {
    UINT16 Length = DevicePathNodeLength(Node);
    if (Length < sizeof(EFI_DEVICE_PATH_PROTOCOL)) {
      Result = WalkResult::SkipController;  // a damaged path would never end
      break;
    }
    // The new copy is built from the old one, so the old one may be freed only afterwards.
    EFI_DEVICE_PATH_PROTOCOL *Longer = AppendPathNode(Prefix, Node);
    if (Prefix != nullptr) {
      (void)gBS->FreePool(Prefix);  // replaced; a refusal leaves nothing to do
    }
    Prefix = Longer;
    if (Prefix == nullptr) {
      Result = WalkResult::SkipController;
      break;
    }
    if (Node->Type == HARDWARE_DEVICE_PATH && Node->SubType == HW_PCI_DP) {
      // LocateDevicePath moves the pointer it is given, so it gets a copy; Prefix must still point
      // at the start of the pool block to be extended and freed.
      EFI_DEVICE_PATH_PROTOCOL *Remaining = Prefix;
      EFI_HANDLE Handle = nullptr;
      VOID *Interface = nullptr;
      UINT32 ClassRegister = 0;
      // Each call needs the result of the one before. A failure here passes over this node only,
      // as does a device that is not a bridge, such as the controller at the end of the path.
      if (!EFI_ERROR(gBS->LocateDevicePath(&gEfiDevicePathProtocolGuid, &Remaining, &Handle)) &&
          !EFI_ERROR(gBS->HandleProtocol(Handle, &gEfiPciIoProtocolGuid, &Interface)) && Interface != nullptr &&
          !EFI_ERROR(ReadConfig32((EFI_PCI_IO_PROTOCOL *)Interface, kClassCodeRegister, &ClassRegister)) &&
          (ClassRegister >> 24) == kBridgeBaseClass) {
        // Once a node is known to be a bridge, a missing register is no longer tolerated: the
        // whole capture ends.
        if (EFI_ERROR(CaptureBridgeRegisters((EFI_PCI_IO_PROTOCOL *)Interface))) {
          Result = WalkResult::EndCapture;
          break;
        }
      }
    }
    Node = (const EFI_DEVICE_PATH_PROTOCOL *)((const UINT8 *)Node + Length);
  }
  if (Prefix != nullptr) {
    (void)gBS->FreePool(Prefix);  // nothing more is asked of it
  }
  return Result;
}

// Captures one kind-2 controller. FALSE ends the whole capture.
BOOLEAN CaptureController(EFI_HANDLE ControllerHandle) {
  VOID *Interface = nullptr;
  if (EFI_ERROR(gBS->HandleProtocol(ControllerHandle, &gStorageControllerProtocolGuid, &Interface)) ||
      Interface == nullptr) {
    return TRUE;
  }
  ControllerDeviceEntry *First = RecordFirstDevice(AsStorageRecord(Interface), kDeviceKindController);
  if (First == nullptr) {
    return TRUE;
  }
  // TEST_PROTOCOL only asks whether the protocol is present, so there is nothing to close
  // afterwards.
  if (EFI_ERROR(gBS->OpenProtocol(First->DeviceHandle, &gDriveSecurityProtocolGuid, nullptr, nullptr, nullptr,
                                  EFI_OPEN_PROTOCOL_TEST_PROTOCOL))) {
    return TRUE;  // its drive is not attached
  }
  VOID *Path = nullptr;
  if (EFI_ERROR(gBS->HandleProtocol(ControllerHandle, &gEfiDevicePathProtocolGuid, &Path)) || Path == nullptr) {
    return TRUE;
  }
  // Bridges go into the store before the controller's own registers, so the records run from the
  // outermost bridge inwards.
  WalkResult Walk = CaptureBridgesOnPath((const EFI_DEVICE_PATH_PROTOCOL *)Path);
  if (Walk == WalkResult::EndCapture) {
    return FALSE;
  }
  if (Walk == WalkResult::SkipController) {
    return TRUE;
  }

  VOID *PciInterface = nullptr;
  if (EFI_ERROR(gBS->HandleProtocol(ControllerHandle, &gEfiPciIoProtocolGuid, &PciInterface)) ||
      PciInterface == nullptr) {
    return TRUE;
  }
  EFI_PCI_IO_PROTOCOL *PciIo = (EFI_PCI_IO_PROTOCOL *)PciInterface;
  PciLocation Location;
  UINT32 Identifiers = 0;
  // Offset 0 holds the vendor and device identifiers, which show whether the controller still
  // answers.
  if (EFI_ERROR(ReadLocation(PciIo, &Location)) || EFI_ERROR(ReadConfig32(PciIo, 0, &Identifiers)) ||
      Identifiers == kAbsentDevice) {
    return TRUE;
  }
  for (const PciRegisterEntry &Register : kEndpointRegisterList) {
    BOOLEAN StoreFull = FALSE;
    (void)AppendRegister(PciIo, Location, Register, &StoreFull);  // a failed read skips just that register
    if (StoreFull) {
      return FALSE;
    }
  }
  return TRUE;
}

// Lays the records out first and the trailer straight after them, so the trailer's position
// depends on Count. One bridge and one controller with all registers readable give 5 + 7 = 12
// records. With Count 0 the trailer is sent alone.
void SendPciRegisterTable() {
  UINT32 Count = gPciRegisterStore.Count;
  UINTN RecordBytes = (UINTN)Count * sizeof(PciRegisterRecord);
  UINTN TableSize = RecordBytes + sizeof(PciRegisterTableTrailer);
  UINT8 *Table = nullptr;
  if (EFI_ERROR(AllocateBootPool(TableSize, (VOID **)&Table))) {
    return;
  }
  CopyBytes(Table, gPciRegisterStore.Records, RecordBytes);
  CopyBytes(Table + RecordBytes + offsetof(PciRegisterTableTrailer, Signature), kPciRegisterTableSignature,
            sizeof(kPciRegisterTableSignature));
  WriteLe32(Table + RecordBytes + offsetof(PciRegisterTableTrailer, Count), Count);

  if (gDriver.SmmCommBuffer != nullptr) {
    UINTN CommSize = kSmmHeaderSize + TableSize;
    // Zeroes the message area, so it has to run before the table is copied in.
    BeginSmmMessage(&gSmmPciRegisterTableGuid, TableSize, CommSize);
    CopyBytes(gDriver.SmmCommBuffer + kSmmHeaderSize, Table, TableSize);
    if (!EFI_ERROR(GetSmmCommunication(nullptr))) {
      (void)SmmCommunicate(&CommSize);  // nobody is told of a failed hand-off
    }
  }
  (void)gBS->FreePool(Table);  // ours; a refusal leaves nothing to do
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
    if (!EFI_ERROR(GetSmmCommunication(nullptr))) {
      UINTN CommSize = kSmmShortMessageCommSize;
      BeginSmmMessage(&gSmmReadyToBootNoticeGuid, sizeof(SmmReadyToBootNotice), CommSize);
      (void)SmmCommunicate(&CommSize);  // the notice is a courtesy; unregistering comes next regardless
    }

    // Communicate may change the size it is given, so each newly built message starts from a fresh
    // CommSize.
    UINTN CommSize = kSmmShortMessageCommSize;
    BeginSmmMessage(&gSmmDriveRecordGuid, sizeof(SmmUnregisterMessage), CommSize);
    CopyBytes(gDriver.SmmCommBuffer + kSmmHeaderSize, kSmmUnregisterCommand, sizeof(kSmmUnregisterCommand));
    if (!EFI_ERROR(GetSmmCommunication(nullptr)) && !EFI_ERROR(SmmCommunicate(&CommSize))) {
      // Only the header GUID is replaced; the command bytes and CommSize stay as the previous call
      // left them.
      CopyBytes(gDriver.SmmCommBuffer + offsetof(EFI_SMM_COMMUNICATE_HEADER, HeaderGuid), &gSmmUnregisterGuid,
                sizeof(EFI_GUID));
      (void)SmmCommunicate(&CommSize);  // the follow-up's answer changes nothing here
    }

    (void)gBS->FreePool(gDriver.SmmCommBuffer);  // nothing is sent after this point either way
    // With the pointer null, SendSmmDriveRecord returns EFI_NOT_READY and EndOfDxeNotify returns
    // at once, so neither touches the freed buffer.
    gDriver.SmmCommBuffer = nullptr;
  }
  (void)gBS->CloseEvent(Event);  // runs once; a refused close has no remedy here
}

void ForgetPciRegisterStore() {
  // Plain stores: tests call this also when no firmware table is recorded.
  for (PciRegisterRecord &Record : gPciRegisterStore.Records) {
    Record = PciRegisterRecord{0, 0, 0, 0};
  }
  gPciRegisterStore.Count = 0;
}
