/*
 * Judges the messages logged in gBench.Smm by rebuilding what they should hold and comparing byte
 * for byte. Callers pick a message by its index in the log, HeaderIs compares GUID and sizes, and
 * the body follows. Some checks look past the logged copy at the live communication buffer, so the
 * moment of the call counts: CheckCommBufferCleared belongs before the next message is written,
 * and CheckReadyToBootMessages expects its messages to be the last in the log.
 */
#include "efi/test/SmmChecks.h"

#include "efi/test/Checks.h"
#include "efi/test/Console.h"
#include "efi/test/MemoryMap.h"
#include "efi/test/TestGuids.h"
#include "platform/ByteOrder.h"
#include "platform/Firmware.h"
#include "platform/Guids.h"

namespace {

constexpr UINTN kHeader = 24;
constexpr UINTN kDriveRecordBody = 216;
// Both slots are counted from the start of the buffer, header included: 24 + 152 = 176 for the
// administrator and 24 + 184 = 208 for the user.
constexpr UINTN kAdminSlot = 176;  // offsets in the communication buffer
constexpr UINTN kUserSlot = 208;
constexpr UINTN kSmmCommBufferBytes = 9456;

bool HeaderIs(const SmmSeenMessage *M, const EFI_GUID *Guid, UINT64 MessageLength, UINTN CommSize) {
  bool Ok = GuidEqual(&M->Guid, Guid) != 0;
  if (!Ok) {
    PrintLine("  HeaderGuid differs");
  }
  // The comparison stands before && so that both sizes are still compared when the GUID already
  // differs.
  Ok = SameValue(M->MessageLength, MessageLength, "MessageLength") && Ok;
  Ok = SameValue(M->CommSize, CommSize, "CommSize") && Ok;
  // BodySize falls short of MessageLength when CommSize cut the copy off, so equality shows that
  // the whole body was logged.
  return Ok && M->BodySize == MessageLength;
}

const UINT8 kUnregister[8] = {'S', 'M', 'I', 'U', 'N', 'R', 'E', 'G'};

}  // namespace

void CheckDriveRecordMessage(TestDrive *D, UINTN Index, UINT16 Flags, const CHAR8 *Password, BOOLEAN Admin,
                             const char *Name) {
  const SmmSeenMessage *M = SmmMessageAt(gBench.Smm, Index);
  if (M == nullptr) {
    PrintLine("  no message reached SMM");
    Check(D->Name, false, Name);
    return;
  }
  // Bytes not set below stay zero and are compared too, so stray data in an unused part of the
  // record fails the check.
  UINT8 Expected[kDriveRecordBody] = {};
  Expected[0] = '$';
  Expected[1] = 'O';
  Expected[2] = 'P';
  Expected[3] = 'L';
  UINT64 Base = (UINT64)(UINTN)M->Buffer;
  if (Password != nullptr) {
    // The record refers to its credential by absolute address, so the expected value depends on
    // where the driver's buffer lay. For a buffer at 0x1000 the administrator's address is 0x10B0,
    // stored at offset 16, and the user's is 0x10D0, stored at offset 8. The address not in use
    // stays zero.
    WriteLe64(Expected + (Admin ? 16 : 8), Base + (Admin ? kAdminSlot : kUserSlot));
    UINT8 *Slot = Expected + (Admin ? 152 : 184);
    // Copies at most 32 characters, so a password of full length has no NUL in its slot.
    for (UINTN I = 0; I < 32 && Password[I] != 0; I++) {
      Slot[I] = (UINT8)Password[I];
    }
  }
  WriteLe16(Expected + 30, Flags);
  if (D->Kind == kDeviceKindPort) {
    WriteLe16(Expected + 34, D->Port.Port);
    WriteLe16(Expected + 36, D->Port.PortMultiplierPort);
    WriteLe64(Expected + 40, (UINT64)(UINTN)D->Disk->Handle);
  } else if (D->Kind == kDeviceKindController) {
    WriteLe64(Expected + 40, (UINT64)(UINTN)D->Disk->Handle);
  } else {
    // Unlike the two kinds above, this one carries no handle: offset 40 stays zero and the device
    // block is filled instead.
    Expected[56] = D->Direct.LongTimeout;
    for (UINTN I = 0; I < kDeviceBlockSize; I++) {
      Expected[88 + I] = D->Direct.DeviceBlock[I];
    }
  }
  Expected[48] = (UINT8)D->Pci.Bus;
  Expected[49] = (UINT8)D->Pci.Device;
  Expected[50] = (UINT8)D->Pci.Function;
  WriteLe32(Expected + 52, D->Kind);

  bool Ok = HeaderIs(M, &kSmmDriveRecordGuid, kDriveRecordBody, kHeader + kDriveRecordBody);
  // Skipped when the header is wrong, since Body may then hold fewer than 216 bytes.
  Ok = Ok && SameBytes(M->Body, Expected, kDriveRecordBody, "SmmDriveRecord");
  Check(D->Name, Ok, Name);
}

void CheckCommBufferCleared(TestDrive *D, UINTN Index, const char *Name) {
  const SmmSeenMessage *M = SmmMessageAt(gBench.Smm, Index);
  if (M == nullptr) {
    Check(D->Name, false, Name);
    return;
  }
  // CommSize as the stand-in left it (240) plus the driver's margin of 64.
  const UINT8 *Buffer = (const UINT8 *)M->Buffer;
  // Counts in the live buffer, because the logged Body keeps the message as it was sent.
  UINTN Nonzero = 0;
  for (UINTN I = 0; I < 304; I++) {
    Nonzero += Buffer[I] != 0 ? 1 : 0;
  }
  CheckValue(D->Name, Nonzero, 0, Name);
}

void CheckReservedBufferMessage(UINTN Index) {
  const SmmSeenMessage *M = SmmMessageAt(gBench.Smm, Index);
  if (!Check(M != nullptr, "EndOfDxe: a message reaches SMM")) {
    return;
  }
  Check(HeaderIs(M, &kSmmReservedBufferMessageGuid, 8, 32), "EndOfDxe: reserved-buffer message header");
  UINT64 Address = ReadLe64(M->Body);
  UINT32 Type = 0xFFFFFFFF;
  Check(Address != 0 && MemoryTypeOf(Address, &Type) && SameValue(Type, EfiReservedMemoryType, "memory type"),
        "EndOfDxe: the address sent lies in reserved memory");
  // Reset before the second lookup so that the type found by the first cannot pass for its result.
  Type = 0xFFFFFFFF;
  Check(MemoryTypeOf((UINT64)(UINTN)M->Buffer, &Type) && SameValue(Type, EfiRuntimeServicesData, "memory type"),
        "the SMM communication buffer lies in runtime-services data");
}

void CheckReadyToBootMessages(UINTN Index, TestDrive *D) {
  // The controller's registers and those of the bridge in front of it, as
  // this application reads them: the bridge is the bus-0 device whose
  // secondary bus is the controller's bus.
  struct Register {
    UINT32 Offset;
    EFI_PCI_IO_PROTOCOL_WIDTH Width;
  };
  const Register Bridge[] = {{0x18, EfiPciIoWidthUint32},
                             {0x1C, EfiPciIoWidthUint16},
                             {0x20, EfiPciIoWidthUint32},
                             {0x24, EfiPciIoWidthUint32},
                             {0x04, EfiPciIoWidthUint8}};
  const Register Endpoint[] = {{0x10, EfiPciIoWidthUint32}, {0x14, EfiPciIoWidthUint32}, {0x18, EfiPciIoWidthUint32},
                               {0x1C, EfiPciIoWidthUint32}, {0x20, EfiPciIoWidthUint32}, {0x24, EfiPciIoWidthUint32},
                               {0x04, EfiPciIoWidthUint8}};
  PciDevice Port;
  BOOLEAN HaveBridge = FindBridgeTo(D->Pci.Bus, &Port);
  Check(HaveBridge, "ReadyToBoot: the kind-2 controller sits behind a PCI bridge of bus 0");

  constexpr UINTN kRecords = 12;
  UINT8 Expected[kRecords * 24 + 8] = {};
  UINTN N = 0;
  auto Add = [&](const PciDevice &Device, const Register &R) {
    UINT8 *Record = Expected + 24 * N++;
    // Packs bus, device, function and register offset from the top byte down: bus 1, device 2,
    // function 0 and offset 0x10 give 0x01020010.
    UINT32 Address = (UINT32)((((Device.Bus * 256 + Device.Device) * 256 + Device.Function) * 256) + R.Offset);
    // Cuts the value to the register's width, so a failed 8-bit read, which gives all ones, is
    // expected as 0xFF and not as 0xFFFFFFFF.
    UINT32 Mask = R.Width == EfiPciIoWidthUint8 ? 0xFF : R.Width == EfiPciIoWidthUint16 ? 0xFFFF : 0xFFFFFFFF;
    WriteLe64(Record, Address);
    WriteLe32(Record + 8, R.Width);
    WriteLe64(Record + 16, ReadPciConfig(Device.PciIo, R.Width, R.Offset) & Mask);
  };
  // Port is filled in only when a bridge was found. The order matters as well, since the table is
  // compared as a whole: bridge records first, then the controller's, each group in the order
  // listed above.
  if (HaveBridge) {
    for (const Register &R : Bridge) Add(Port, R);
  }
  for (const Register &R : Endpoint) Add(D->Pci, R);
  UINT8 *Trailer = Expected + 24 * N;
  Trailer[0] = 'n';
  Trailer[1] = 's';
  Trailer[2] = 'b';
  Trailer[3] = 's';
  WriteLe32(Trailer + 4, (UINT32)N);
  // Follows the number of records added: with a bridge 24 * 12 + 8 = 296 bytes and a CommSize of
  // 320, without one 24 * 7 + 8 = 176 bytes.
  UINTN TableSize = 24 * N + 8;

  const SmmSeenMessage *Table = SmmMessageAt(gBench.Smm, Index);
  Check(Table != nullptr && HeaderIs(Table, &kSmmPciRegisterTableGuid, TableSize, kHeader + TableSize) &&
            SameBytes(Table->Body, Expected, TableSize, "PciRegisterTable"),
        "ReadyToBoot: PCI register table holds the bridge's 5 and the controller's 7 registers as read here");

  const SmmSeenMessage *Notice = SmmMessageAt(gBench.Smm, Index + 1);
  const UINT8 Zero[8] = {};
  Check(Notice != nullptr && HeaderIs(Notice, &kSmmReadyToBootNoticeGuid, 8, 32) &&
            SameBytes(Notice->Body, Zero, 8, "notice body"),
        "ReadyToBoot: notice follows the table");
  const SmmSeenMessage *Unregister = SmmMessageAt(gBench.Smm, Index + 2);
  Check(Unregister != nullptr && HeaderIs(Unregister, &kSmmDriveRecordGuid, 8, 32) &&
            SameBytes(Unregister->Body, kUnregister, 8, "unregister body"),
        "ReadyToBoot: \"SMIUNREG\" on the drive-record GUID follows the notice");
  // The answer expected for this run decides how long the sequence is. The exact count in either
  // branch also catches a surplus message that the checks by index would not see.
  if (gBench.SmmAnswer == EFI_SUCCESS) {
    const SmmSeenMessage *FollowUp = SmmMessageAt(gBench.Smm, Index + 3);
    Check(FollowUp != nullptr && HeaderIs(FollowUp, &kSmmUnregisterGuid, 8, 32) &&
              SameBytes(FollowUp->Body, kUnregister, 8, "follow-up body"),
          "ReadyToBoot: the unregister follow-up closes the sequence");
    CheckValue(nullptr, gBench.Smm->Count, Index + 4, "ReadyToBoot: exactly four messages reach SMM");
  } else {
    CheckValue(nullptr, gBench.Smm->Count, Index + 3,
               "ReadyToBoot: the refused unregister gets no follow-up: three messages reach SMM");
  }
  bool OneBuffer = true;
  // Covers the log from its first message, not just from Index on, so messages of earlier phases
  // have to share the buffer too.
  for (UINTN I = 0; I < gBench.Smm->Count; I++) {
    OneBuffer = OneBuffer && gBench.Smm->Messages[I].Buffer == gBench.Smm->Messages[0].Buffer;
  }
  Check(OneBuffer, "every message of the run came in the one communication buffer");
  // Memory still in use is never handed out again: a pool of the same type
  // and size that overlaps the buffer shows that it was freed.
  UINT8 *Reuse = nullptr;
  UINT8 *Buffer = gBench.Smm->Count != 0 ? (UINT8 *)gBench.Smm->Messages[0].Buffer : nullptr;
  EFI_STATUS Status = gBS->AllocatePool(EfiRuntimeServicesData, kSmmCommBufferBytes, (VOID **)&Reuse);
  // Two ranges overlap when each starts before the other ends. The new pool therefore need not
  // begin at the old address, but one that merely touches the old buffer's end does not count.
  bool Overlaps = !EFI_ERROR(Status) && Buffer != nullptr && Reuse < Buffer + kSmmCommBufferBytes &&
                  Buffer < Reuse + kSmmCommBufferBytes;
  Print("  a new runtime-services pool of the buffer's size at ");
  PrintHex((UINT64)(UINTN)Reuse);
  Print(", the buffer was at ");
  PrintHex((UINT64)(UINTN)Buffer);
  Print("\n");
  if (!EFI_ERROR(Status)) {
    (void)gBS->FreePool(Reuse);  // ours
  }
  Check(Overlaps, "ReadyToBoot released the communication buffer: its memory is handed out again");
}

void CheckSmmAnswers() {
  // An empty log fails, as there would be no answer to judge.
  bool Ok = gBench.Smm->Count != 0;
  for (UINTN I = 0; I < gBench.Smm->Count; I++) {
    // Comparing before && keeps one wrong answer from hiding the later ones.
    Ok = SameValue(gBench.Smm->Messages[I].Answer, gBench.SmmAnswer, "answer") && Ok;
  }
  Print("  ");
  PrintDec(gBench.Smm->Count);
  PrintLine(" messages passed the tap");
  Check(Ok, "the firmware's protocol answered every message of drivesec with EFI_NOT_FOUND");
}
