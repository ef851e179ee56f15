/*
 * Plays the SMM side of the communication protocol and keeps the log that the checks read.
 * InstallSmmStandIn publishes Communicate, which passes the message to LogSmmMessage and answers
 * success once it is logged. LogSmmMessage copies header and body out of the caller's buffer, then
 * prints pending drive traces and a description of the message. When another handler answers
 * instead, LogSmmMessage has to run before it and RecordSmmAnswer after it, because changes are
 * found by comparing the buffer with the logged copy.
 */
#include "efi/test/SmmStandIn.h"

#include "efi/test/Console.h"
#include "efi/test/SimStorage.h"
#include "efi/test/TestGuids.h"
#include "platform/ByteOrder.h"
#include "platform/Firmware.h"
#include "platform/Guids.h"

namespace {

constexpr UINTN kHeaderSize = 24;

// Takes the address apart from the top byte down: 0x01020010 is bus 1, device 2, function 0,
// register 0x10.
void PrintPciLocation(UINT32 Address) {
  PrintHex((Address >> 24) & 0xFF);
  Print(":");
  PrintHex((Address >> 16) & 0xFF);
  Print(".");
  PrintHex((Address >> 8) & 0xFF);
  Print(" register ");
  PrintHex(Address & 0xFF);
}

// One line per message as the SMM handler would log it; credentials appear
// only as which slot they fill.
void Describe(const SmmSeenMessage *M) {
  Print("  smm| <- ");
  const UINT8 *B = M->Body;
  if (GuidEqual(&M->Guid, &kSmmReservedBufferMessageGuid) && M->BodySize >= 8) {
    Print("reserved buffer at ");
    PrintHex(ReadLe64(B));
  } else if (GuidEqual(&M->Guid, &kSmmDriveRecordGuid) && M->BodySize == 216) {
    // The body size tells apart two messages that share this GUID: 216 bytes make a drive record,
    // 8 bytes the unregister command below.
    Print("drive record, kind ");
    PrintDec(ReadLe32(B + 52));
    Print(", PCI ");
    PrintHex(B[48]);
    Print(":");
    PrintHex(B[49]);
    Print(".");
    PrintHex(B[50]);
    Print(", flags ");
    PrintHex(ReadLe16(B + 30));
    const char *Credential = ", no credential";
    // Tests only whether an address is set and never follows it; if both were set, the
    // administrator's would be the one named.
    if (ReadLe64(B + 16) != 0) {
      Credential = ", administrator credential";
    } else if (ReadLe64(B + 8) != 0) {
      Credential = ", user credential";
    }
    Print(Credential);
  } else if (GuidEqual(&M->Guid, &kSmmDriveRecordGuid) && M->BodySize == 8) {
    Print("unregister command");
  } else if (GuidEqual(&M->Guid, &kSmmUnregisterGuid)) {
    Print("unregister follow-up");
  } else if (GuidEqual(&M->Guid, &kSmmReadyToBootNoticeGuid)) {
    Print("ReadyToBoot notice");
  } else if (GuidEqual(&M->Guid, &kSmmPciRegisterTableGuid) && M->BodySize >= 8) {
    // The last 8 bytes are a trailer, not a record: a body of 296 bytes holds (296 - 8) / 24 = 12
    // records.
    UINTN Records = (M->BodySize - 8) / 24;
    Print("PCI register table, ");
    PrintDec(Records);
    PrintLine(" records");
    for (UINTN I = 0; I < Records; I++) {
      Print("  smm|      ");
      PrintPciLocation(ReadLe32(B + 24 * I));
      Print(" width ");
      PrintDec(ReadLe32(B + 24 * I + 8));
      Print(" = ");
      PrintHex(ReadLe64(B + 24 * I + 16));
      Print("\n");
    }
    // The table has already ended its own lines, so the closing CommSize is left off.
    return;
  } else {
    Print("unknown message");
  }
  Print(" (CommSize ");
  PrintDec(M->CommSize);
  PrintLine(")");
}

EFI_STATUS EFIAPI Communicate(const EFI_SMM_COMMUNICATION_PROTOCOL *This, VOID *CommBuffer, UINTN *CommSize) {
  SmmSeenMessage *Seen = LogSmmMessage((SmmStandIn *)This, CommBuffer, CommSize);
  if (Seen == nullptr) {
    // A missing or short CommSize is told apart from other reasons for not logging, such as a full
    // log, which count as a lack of resources.
    return CommSize == nullptr || *CommSize < kHeaderSize ? EFI_INVALID_PARAMETER : EFI_OUT_OF_RESOURCES;
  }
  Seen->Answer = EFI_SUCCESS;
  Seen->AnsweredCommSize = *CommSize;
  return EFI_SUCCESS;  // the stand-in changes nothing and prints no answer
}

}  // namespace

SmmSeenMessage *LogSmmMessage(SmmStandIn *StandIn, VOID *CommBuffer, const UINTN *CommSize) {
  if (CommBuffer == nullptr || CommSize == nullptr || *CommSize < kHeaderSize ||
      StandIn->Count >= kSmmStandInCapacity) {
    StandIn->Dropped++;
    return nullptr;
  }
  const UINT8 *Bytes = (const UINT8 *)CommBuffer;
  // The slot is filled in place but counted only once the body is copied, so after a failed
  // allocation the next message reuses it.
  SmmSeenMessage *Seen = &StandIn->Messages[StandIn->Count];
  Seen->Buffer = CommBuffer;
  Seen->CommSize = *CommSize;
  CopyBytes(&Seen->Guid, Bytes, sizeof(EFI_GUID));
  Seen->MessageLength = ReadLe64(Bytes + 16);
  UINTN Available = *CommSize - kHeaderSize;
  // The sender's MessageLength may claim more than was passed, so it is capped: a CommSize of 240
  // leaves 216 bytes, and a claimed length of 300 is copied as 216.
  Seen->BodySize = Seen->MessageLength < Available ? (UINTN)Seen->MessageLength : Available;
  Seen->Body = nullptr;
  if (Seen->BodySize != 0 && EFI_ERROR(AllocateBootPool(Seen->BodySize, (VOID **)&Seen->Body))) {
    StandIn->Dropped++;
    return nullptr;
  }
  if (Seen->BodySize != 0) {
    CopyBytes(Seen->Body, Bytes + kHeaderSize, Seen->BodySize);
  }
  StandIn->Count++;
  // The drive traffic that led to this message happened before it.
  ShowAllSimDiskTraces();
  Describe(Seen);
  return Seen;
}

void RecordSmmAnswer(SmmSeenMessage *M, EFI_STATUS Answer, UINTN CommSize) {
  M->Answer = Answer;
  M->AnsweredCommSize = CommSize;
  const UINT8 *Bytes = (const UINT8 *)M->Buffer;
  // The header as sent is rebuilt from the logged fields, since the one in the buffer may have
  // been changed by now.
  UINT8 Header[kHeaderSize];
  CopyBytes(Header, &M->Guid, sizeof(EFI_GUID));
  WriteLe64(Header + 16, M->MessageLength);
  M->ChangedBytes = 0;
  // Stays inside the CommSize first passed, because BodySize was capped to it when the message was
  // logged.
  for (UINTN I = 0; I < kHeaderSize + M->BodySize; I++) {
    UINT8 Sent = I < kHeaderSize ? Header[I] : M->Body[I - kHeaderSize];
    M->ChangedBytes += Bytes[I] != Sent ? 1 : 0;
  }
  Print("  smm| -> status ");
  PrintHex(Answer);
  Print(", CommSize ");
  PrintDec(CommSize);
  Print(", bytes of the message changed: ");
  PrintDec(M->ChangedBytes);
  Print("\n");
}

EFI_STATUS InstallSmmStandIn(SmmStandIn **StandIn) {
  *StandIn = nullptr;
  SmmStandIn *S = nullptr;
  EFI_STATUS Status = AllocateBootPool(sizeof(SmmStandIn), (VOID **)&S);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  // Zeroing gives an empty log and a null Handle, which makes the firmware create a new handle
  // below.
  ZeroMem(S, sizeof(SmmStandIn));
  S->Protocol.Communicate = Communicate;
  Status = gBS->InstallProtocolInterface(&S->Handle, &gEfiSmmCommunicationProtocolGuid, EFI_NATIVE_INTERFACE,
                                         &S->Protocol);
  if (EFI_ERROR(Status)) {
    (void)gBS->FreePool(S);  // the test reports the status
    return Status;
  }
  *StandIn = S;
  return EFI_SUCCESS;
}

const SmmSeenMessage *SmmMessageAt(const SmmStandIn *StandIn, UINTN Index) {
  return Index < StandIn->Count ? &StandIn->Messages[Index] : nullptr;
}
