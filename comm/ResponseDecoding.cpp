#include "comm/ResponseDecoding.h"

#include "comm/Transport.h"
#include "platform/AsciiString.h"
#include "platform/ByteOrder.h"
#include "platform/Firmware.h"
#include "records/DriveContext.h"
#include "records/Uids.h"
#include "tcg/TokenEncoding.h"

namespace {

constexpr UINT8 kFirstControlToken = 0xE4;
constexpr UINT8 kFirstGroupToken = 0xF0;

constexpr UINT32 kScratchSize = 256;

// SyncSession: F8, A8 SMUID, A8 method UID, F0, HostSessionNumber, ...
constexpr UINTN kSyncParametersOffset = 19;
constexpr UINTN kSyncFirstNumberOffset = 20;
constexpr UINTN kStatusListLength = 5;

// Properties: a fixed 21-byte prefix, then the TPer properties.
constexpr UINTN kFirstTperPropertyOffset = 21;

BOOLEAN SameBytes(const UINT8 *A, const UINT8 *B, UINTN Length) {
  for (UINTN I = 0; I < Length; I++) {
    if (A[I] != B[I]) {
      return FALSE;
    }
  }
  return TRUE;
}

BOOLEAN IsOpeningToken(UINT8 Byte) { return Byte >= kFirstGroupToken && (Byte & 1) == 0; }

// Header size plus data length of the atom at Source, for stepping over it.
[[nodiscard]] EFI_STATUS AtomSpan(const UINT8 *Source, UINTN Available, UINTN *Span) {
  UINT32 Capacity = 0;
  UINT32 Length;
  UINT8 HeaderSize;
  EFI_STATUS Status = DecodeAtom(Source, Available, nullptr, &Capacity, &Length, &HeaderSize);
  // A tiny atom answers a size query with EFI_BUFFER_TOO_SMALL.
  if (Status != EFI_SUCCESS && Status != EFI_BUFFER_TOO_SMALL) {
    return Status;
  }
  *Span = (UINTN)HeaderSize + Length;
  return EFI_SUCCESS;
}

// Decodes the atom at Payload[Offset] into the scratch.
[[nodiscard]] EFI_STATUS DecodeIntoScratch(const UINT8 *Payload, UINT32 Length, UINTN Offset, UINT8 *Scratch,
                                           UINT32 *AtomLength, UINTN *Next) {
  if (Offset >= Length) {
    return EFI_DEVICE_ERROR;
  }
  UINT32 Capacity = kScratchSize;
  UINT8 HeaderSize;
  EFI_STATUS Status = DecodeAtom(Payload + Offset, Length - Offset, Scratch, &Capacity, AtomLength, &HeaderSize);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  *Next = Offset + HeaderSize + *AtomLength;
  return EFI_SUCCESS;
}

// Decodes the integer atom at Payload[Offset] through the scratch and keeps
// its low 32 bits.
[[nodiscard]] EFI_STATUS DecodeSessionNumber(const UINT8 *Payload, UINT32 Length, UINTN Offset, UINT8 *Scratch,
                                             UINT32 *Number, UINTN *Next) {
  UINT32 AtomLength;
  EFI_STATUS Status = DecodeIntoScratch(Payload, Length, Offset, Scratch, &AtomLength, Next);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  // A tiny atom fills only the first scratch byte.
  UINT32 Value = 0;
  for (UINT32 I = 0; I < AtomLength && I < 4; I++) {
    Value |= (UINT32)Scratch[I] << (8 * I);
  }
  *Number = Value;
  return EFI_SUCCESS;
}

[[nodiscard]] EFI_STATUS ParseSyncSessionWith(const UINT8 *Payload, UINT32 Length, UINT32 StatusListStart,
                                              UINT8 *Scratch, SessionState *Session) {
  if (!PayloadIsCall(Payload, Length, kSmUid, kSyncSessionUid)) {
    return EFI_DEVICE_ERROR;
  }
  // Status and both reserved bytes must be zero.
  static const UINT8 kSuccessStatusList[kStatusListLength] = {kTokenStartList, 0x00, 0x00, 0x00, kTokenEndList};
  for (UINTN I = 0; I < kStatusListLength; I++) {
    if (Payload[StatusListStart + I] != kSuccessStatusList[I]) {
      return EFI_DEVICE_ERROR;
    }
  }
  if (Payload[kSyncParametersOffset] != kTokenStartList) {
    return EFI_DEVICE_ERROR;
  }
  // A number that cannot be decoded (an atom longer than the scratch, too)
  // is a malformed answer like any other.
  UINT32 HostSessionNumber;
  UINT32 TperSessionNumber;
  UINTN Next;
  if (EFI_ERROR(DecodeSessionNumber(Payload, Length, kSyncFirstNumberOffset, Scratch, &HostSessionNumber, &Next)) ||
      EFI_ERROR(DecodeSessionNumber(Payload, Length, Next, Scratch, &TperSessionNumber, &Next))) {
    return EFI_DEVICE_ERROR;
  }
  Session->HostSessionNumber = HostSessionNumber;
  Session->TperSessionNumber = TperSessionNumber;
  return EFI_SUCCESS;
}

[[nodiscard]] EFI_STATUS FindTperPropertyWith(const UINT8 *Payload, UINT32 Length, const CHAR8 *Name, UINT8 *Scratch,
                                              UINT32 *Value) {
  UINTN Position = kFirstTperPropertyOffset;
  if (Length <= Position) {
    return EFI_NOT_FOUND;
  }
  for (;;) {
    if (Payload[Position] != kTokenStartName) {
      return EFI_NOT_FOUND;
    }
    UINT32 NameLength;
    UINTN Next;
    EFI_STATUS Status = DecodeIntoScratch(Payload, Length, Position + 1, Scratch, &NameLength, &Next);
    if (EFI_ERROR(Status)) {
      return Status;
    }
    if (NameLength >= kScratchSize) {
      return EFI_BUFFER_TOO_SMALL;  // no room for the terminator
    }
    Scratch[NameLength] = 0;
    if (AsciiEqual((const CHAR8 *)Scratch, Name)) {
      UINT32 ValueLength;
      ZeroMem(Scratch, kScratchSize);
      Status = DecodeIntoScratch(Payload, Length, Next, Scratch, &ValueLength, &Next);
      if (EFI_ERROR(Status)) {
        return Status;
      }
      *Value = ReadLe32(Scratch);
      return EFI_SUCCESS;
    }
    UINT32 ValueLength;
    Status = DecodeIntoScratch(Payload, Length, Next, Scratch, &ValueLength, &Next);
    if (EFI_ERROR(Status)) {
      return Status;
    }
    if (Next >= Length) {
      return EFI_DEVICE_ERROR;  // the element runs to the end of the SubPacket
    }
    if (Payload[Next] != kTokenEndName) {
      return EFI_NOT_FOUND;
    }
    // The F1 that ends the TPer list fails the F2 test above.
    Position = Next + 1;
    if (Position >= Length) {
      return EFI_NOT_FOUND;
    }
  }
}

// Copies Length bytes, front to back or back to front as the overlap needs.
void MoveBytes(UINT8 *Destination, const UINT8 *Source, UINTN Length) {
  if (Destination == Source || Length == 0) {
    return;
  }
  if (Destination < Source) {
    for (UINTN I = 0; I < Length; I++) {
      Destination[I] = Source[I];
    }
  } else {
    for (UINTN I = Length; I != 0; I--) {
      Destination[I - 1] = Source[I - 1];
    }
  }
}

// The Enterprise Get result names its columns by text and nests one list
// deeper: F0 F0 F0 {F2 name value F3}..., so the walk starts at List[2]. A
// name matches when it is exactly the text of StartColumnName; Position is
// then the name's last byte, the value beginning right after it. Kept out
// of line: its name scratch would otherwise sit under every Get answer read.
[[nodiscard]] __attribute__((noinline)) EFI_STATUS FindNamedColumnValue(const UINT8 *List, UINTN Available,
                                                                        const GetRequest *Request, UINT64 *Position) {
  UINTN Wanted = AsciiLengthBounded(Request->StartColumnName, kGetRequestNameSize);
  UINTN Element = 2;
  for (;;) {
    if (Element >= Available || Available - Element < 3 || List[Element] != kTokenStartName) {
      return EFI_DEVICE_ERROR;
    }
    UINTN Name = Element + 1;
    UINT8 Text[kGetRequestNameSize] = {};  // a longer name matches no wanted one
    UINT32 Capacity = sizeof(Text);
    UINT32 Length = 0;
    UINT8 HeaderSize = 0;
    EFI_STATUS Decoded = DecodeAtom(List + Name, Available - Name, Text, &Capacity, &Length, &HeaderSize);
    UINTN NameSpan = 0;
    EFI_STATUS Status = AtomSpan(List + Name, Available - Name, &NameSpan);
    // The element needs at least one value byte after its name.
    if (EFI_ERROR(Status) || NameSpan >= Available - Name) {
      return EFI_DEVICE_ERROR;
    }
    if (!EFI_ERROR(Decoded) && Length == Wanted && SameBytes(Text, (const UINT8 *)Request->StartColumnName, Wanted)) {
      *Position = Element + NameSpan;
      return EFI_SUCCESS;
    }
    UINTN Value = Name + NameSpan;
    // A list value cannot be stepped over here.
    if (Value >= Available || List[Value] >= kFirstGroupToken) {
      return EFI_DEVICE_ERROR;
    }
    UINTN ValueSpan = 0;
    Status = AtomSpan(List + Value, Available - Value, &ValueSpan);
    if (EFI_ERROR(Status)) {
      return EFI_DEVICE_ERROR;
    }
    UINTN Closer = Value + ValueSpan;
    if (Closer >= Available || List[Closer] != kTokenEndName) {
      return EFI_DEVICE_ERROR;
    }
    Element = Closer + 1;
  }
}

}  // namespace

EFI_STATUS DecodeAtom(const UINT8 *Source, UINTN Available, UINT8 *Destination, UINT32 *Capacity, UINT32 *Length,
                      UINT8 *HeaderSize) {
  if (Source == nullptr || Capacity == nullptr || Length == nullptr || HeaderSize == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  *Length = 0;
  *HeaderSize = 0;
  if (Available == 0) {
    return EFI_DEVICE_ERROR;
  }
  UINT8 First = Source[0];

  if (First < 0x80) {
    *Length = 1;
    if (*Capacity < 1) {
      *Capacity = 1;
      return EFI_BUFFER_TOO_SMALL;
    }
    if (Destination == nullptr) {
      return EFI_DEVICE_ERROR;
    }
    Destination[0] = First & 0x3F;
    return EFI_SUCCESS;
  }

  UINT32 Header;
  UINT32 DataLength;
  BOOLEAN Reversed;
  if (First < 0xC0) {  // short: 10 B S LLLL
    Header = 1;
    DataLength = First & 0x0F;
    Reversed = (First & 0x20) == 0;
  } else if (First < 0xE0) {  // medium: 110 B S LLL, one more length byte
    Header = 2;
    if (Available < Header) {
      return EFI_DEVICE_ERROR;
    }
    DataLength = ((UINT32)(First & 0x07) << 8) | Source[1];
    Reversed = (First & 0x10) == 0;
  } else if (First < kFirstControlToken) {  // long: three length bytes, always as stored
    Header = 4;
    if (Available < Header) {
      return EFI_DEVICE_ERROR;
    }
    DataLength = ((UINT32)Source[1] << 16) | ((UINT32)Source[2] << 8) | Source[3];
    Reversed = FALSE;
  } else {
    return EFI_DEVICE_ERROR;  // a control token is not an atom
  }
  if (DataLength == 0 || DataLength > Available - Header) {
    return EFI_DEVICE_ERROR;
  }
  *HeaderSize = (UINT8)Header;
  *Length = DataLength;

  if (Destination == nullptr) {
    *Capacity = DataLength;
    return EFI_SUCCESS;
  }
  if (*Capacity < DataLength) {
    *Capacity = DataLength;
    return EFI_BUFFER_TOO_SMALL;
  }
  for (UINT32 I = 0; I < *Capacity; I++) {
    Destination[I] = 0;
  }
  const UINT8 *Data = Source + Header;
  for (UINT32 I = 0; I < DataLength; I++) {
    Destination[I] = Reversed ? Data[DataLength - 1 - I] : Data[I];
  }
  return EFI_SUCCESS;
}

EFI_STATUS MeasureList(const UINT8 *Group, UINTN Available, UINT8 Opening, UINT32 *Count) {
  if (Group == nullptr || Count == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  if ((Opening >= kFirstGroupToken && (Opening & 1) != 0) || Available <= 1) {
    return EFI_NOT_FOUND;
  }
  // Closing token of each open group, innermost last; bounded so a hostile
  // response cannot nest without limit.
  UINT8 Closers[kMaxListDepth];
  UINT32 Depth = 1;
  Closers[0] = (UINT8)(Opening + 1);
  UINTN Position = 1;
  while (Position < Available) {
    UINT8 Byte = Group[Position];
    if (Byte == Closers[Depth - 1]) {
      Position++;
      if (--Depth == 0) {
        UINTN Added = Position - 1;
        if (Added > 0xFFFFFFFFu - *Count) {
          return EFI_DEVICE_ERROR;
        }
        *Count += (UINT32)Added;
        return EFI_SUCCESS;
      }
      continue;
    }
    if (IsOpeningToken(Byte)) {
      if (Depth == kMaxListDepth) {
        return EFI_DEVICE_ERROR;
      }
      Closers[Depth++] = (UINT8)(Byte + 1);
      Position++;
      continue;
    }
    UINTN Span = 0;
    EFI_STATUS Status = AtomSpan(Group + Position, Available - Position, &Span);
    if (EFI_ERROR(Status)) {
      return Status;
    }
    Position += Span;
  }
  return EFI_NOT_FOUND;
}

EFI_STATUS FindColumnValue(const DriveContext *Context, const UINT8 *List, UINTN Available, const GetRequest *Request,
                           UINT64 *Position) {
  if (List == nullptr || Request == nullptr || Position == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  if (Context != nullptr && Context->SscFeatureCode == kFeatureEnterprise) {
    return FindNamedColumnValue(List, Available, Request, Position);
  }
  UINTN Element = 1;
  for (;;) {
    // Every element needs its F2, its name and at least one value byte.
    if (Element >= Available || Available - Element < 3) {
      return EFI_DEVICE_ERROR;
    }
    UINTN Value = Element + 2;
    if (List[Element] == kTokenStartName && List[Element + 1] == Request->StartColumn) {
      *Position = Element + 1;
      return EFI_SUCCESS;
    }
    if (List[Value] >= kFirstGroupToken) {
      UINT32 Count = 1;
      if (EFI_ERROR(MeasureList(List + Value, Available - Value, List[Value], &Count)) || Count == 0) {
        return EFI_DEVICE_ERROR;
      }
      Element = Value + Count + 1;
      continue;
    }
    UINTN Span = 0;
    EFI_STATUS Status = AtomSpan(List + Value, Available - Value, &Span);
    if (EFI_ERROR(Status)) {
      return Status;
    }
    UINTN Closer = Value + Span;
    if (Closer >= Available || List[Closer] != kTokenEndName) {
      return EFI_DEVICE_ERROR;
    }
    Element = Closer + 1;
  }
}

EFI_STATUS ExtractGetValue(const DriveContext *Context, const UINT8 *ComBuffer, UINTN BufferSize,
                           const GetRequest *Request, UINT32 *Size, VOID *Output) {
  if (Request == nullptr || Size == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  const UINT8 *Payload;
  UINT32 Length;
  if (!LocatePayload(ComBuffer, BufferSize, &Payload, &Length) || Length < 2 || Payload[0] != kTokenStartList ||
      Payload[1] != kTokenStartList || Context == nullptr) {
    return EFI_DEVICE_ERROR;
  }
  const UINT8 *List = Payload + 1;
  UINTN Available = Length - 1;
  UINT64 Position;
  EFI_STATUS Status = FindColumnValue(Context, List, Available, Request, &Position);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  UINTN Value = (UINTN)Position + 1;
  const UINT8 *Encoded = List + Value;

  if (*Encoded >= kFirstGroupToken) {
    UINT32 Count = 1;
    Status = MeasureList(Encoded, Available - Value, *Encoded, &Count);
    if (EFI_ERROR(Status)) {
      return Status;
    }
    UINT32 Given = *Size;
    *Size = Count;
    if (Given < Count) {
      return EFI_BUFFER_TOO_SMALL;
    }
    if (Output != nullptr) {
      MoveBytes((UINT8 *)Output, Encoded, Count);
    }
    return EFI_SUCCESS;
  }

  UINT32 Capacity = *Size;
  UINT32 AtomLength;
  UINT8 HeaderSize;
  Status = DecodeAtom(Encoded, Available - Value, (UINT8 *)Output, &Capacity, &AtomLength, &HeaderSize);
  if (EFI_ERROR(Status)) {
    *Size = Capacity;
    return Status;
  }
  *Size = AtomLength;
  return EFI_SUCCESS;
}

// Kept out of line: folded into its one caller at link time, its decoding
// scratch would stay on the stack under every StartSession build as well.
__attribute__((noinline)) EFI_STATUS ParseSyncSession(const UINT8 *ComBuffer, UINTN BufferSize,
                                                      SessionState *Session) {
  if (Session == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  const UINT8 *Payload;
  UINT32 Length;
  // The fixed prefix, the two numbers and the status list must all fit.
  if (!LocatePayload(ComBuffer, BufferSize, &Payload, &Length) || Length <= kSyncFirstNumberOffset) {
    return EFI_DEVICE_ERROR;
  }
  UINT32 End = StatusListEnd(Payload, Length);
  if (End < kStatusListLength - 1) {
    return EFI_DEVICE_ERROR;
  }
  UINT32 StatusListStart = End - (kStatusListLength - 1);

  // The drive has opened the session by now: nothing here may fail for want
  // of pool memory, or the session numbers needed to end it would be lost.
  UINT8 Scratch[kScratchSize];
  EFI_STATUS Status = ParseSyncSessionWith(Payload, Length, StatusListStart, Scratch, Session);
  ZeroMem(Scratch, kScratchSize);
  return Status;
}

EFI_STATUS FindTperProperty(const UINT8 *ComBuffer, UINTN BufferSize, const CHAR8 *Name, UINT32 *Value) {
  if (Name == nullptr || Value == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  const UINT8 *Payload;
  UINT32 Length;
  if (!LocatePayload(ComBuffer, BufferSize, &Payload, &Length)) {
    return EFI_DEVICE_ERROR;
  }
  VOID *Scratch;
  EFI_STATUS Status = AllocateBootPool(kScratchSize, &Scratch);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  Status = FindTperPropertyWith(Payload, Length, Name, (UINT8 *)Scratch, Value);
  WipeAndFreePool(Scratch, kScratchSize);
  return Status;
}

EFI_STATUS ReadAuthenticateResult(const UINT8 *ComBuffer, UINTN BufferSize, BOOLEAN *Granted) {
  if (Granted == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  *Granted = FALSE;
  const UINT8 *Payload;
  UINT32 Length;
  if (!LocatePayload(ComBuffer, BufferSize, &Payload, &Length) || Length < 3 || Payload[0] != kTokenStartList) {
    return EFI_DEVICE_ERROR;
  }
  // [ Success ]: one integer atom of value 1, then the list closes. A byte
  // sequence (the other result form, a challenge) is no TRUE.
  UINT8 First = Payload[1];
  BOOLEAN Short = First >= 0x80 && First < 0xC0;
  BOOLEAN Medium = First >= 0xC0 && First < 0xE0;
  BOOLEAN Integer = First < 0x80 || (Short && (First & 0x20) == 0) || (Medium && (First & 0x10) == 0);
  if (!Integer) {
    return EFI_SUCCESS;
  }
  UINT8 Value[8];
  UINT32 Capacity = sizeof(Value);
  UINT32 AtomLength = 0;
  UINT8 HeaderSize = 0;
  if (EFI_ERROR(DecodeAtom(Payload + 1, Length - 1, Value, &Capacity, &AtomLength, &HeaderSize))) {
    return EFI_SUCCESS;
  }
  // Integers arrive least significant byte first.
  BOOLEAN One = Value[0] == 1;
  for (UINT32 I = 1; I < AtomLength; I++) {
    One = One && Value[I] == 0;
  }
  UINTN Closer = 1 + (UINTN)HeaderSize + AtomLength;
  *Granted = One && Closer < Length && Payload[Closer] == kTokenEndList;
  return EFI_SUCCESS;
}
