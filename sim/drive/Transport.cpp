// IF-SEND and IF-RECV: protocol and ComID routing, strict checks of the
// ComPacket, Packet and SubPacket headers, and the framing of answers.
#include "sim/drive/Dispatch.h"
#include "sim/drive/ModelBytes.h"

namespace sim {

namespace {

constexpr uint32_t kHeaderBytes = 56;  // ComPacket, Packet and SubPacket headers

// The protocol-specific value arrives with its two bytes swapped relative to the ComID: 0x0100
// stands for ComID 0x0001.
uint16_t Exchanged(uint16_t V) { return (uint16_t)((V >> 8) | (V << 8)); }

bool ProtocolListed(const DriveModel *M, uint8_t Protocol) {
  for (uint32_t I = 0; I < M->Config.ProtocolCount; I++) {
    if (M->Config.Protocols[I] == Protocol) return true;
  }
  return false;
}

bool IsSessionComId(const DriveModel *M, uint16_t ComId) {
  // The sum is taken in 32 bits. With base 0xFFFE and two ComIDs it is 0x10000, which in 16 bits
  // would wrap to 0 and match nothing.
  return ComId >= M->Config.BaseComId && (uint32_t)ComId < (uint32_t)M->Config.BaseComId + M->Config.NumComIds;
}

// Transport faults armed by the test: true when this call is the one.
bool TransportFaultHits(DriveModel *M, bool IsReceive, EFI_STATUS *Status) {
  // FailTransportAt counts calls from 1, so 0 can mean that no fault is armed.
  if (M->FailTransportAt == 0) return false;
  // The callers raise Receives or Sends before asking, so the count includes the current call:
  // kTransportSend with 2 fails the second send.
  uint64_t Count = M->FailWhich == kTransportReceive ? M->Receives
                   : M->FailWhich == kTransportSend  ? M->Sends
                                                     : M->Receives + M->Sends;
  // A call of the other direction must not trigger the fault, even though the selected counter may
  // still stand at the armed number from an earlier call.
  bool Counts = M->FailWhich == kTransportAny || (M->FailWhich == kTransportReceive) == IsReceive;
  if (!Counts || Count != M->FailTransportAt) return false;
  // The fault fires once. The host's retry goes through unless the test arms it again.
  M->FailTransportAt = 0;
  *Status = M->FailStatus;
  // The waiting answer is kept. The flag lets HandleComPacket discard it without a violation if
  // the host sends again instead of retrying the receive.
  if (IsReceive && M->ResponseLength != 0) M->ReceiveFailedWhileWaiting = true;
  LogText(&M->Trace, IsReceive ? "IF-RECV" : "IF-SEND");
  LogText(&M->Trace, ": injected transport failure ");
  LogHex(&M->Trace, M->FailStatus, 1);
  LogEndLine(&M->Trace);
  return true;
}

bool CommonChecks(DriveModel *M, const char *Call, UINT32 MediaId, UINT64 Timeout, UINT8 Protocol, UINT16 Specific,
                  EFI_STATUS *Status) {
  // Recorded before the checks, so a test can also see the values of a refused call.
  M->LastTimeout = Timeout;
  M->LastProtocol = Protocol;
  M->LastSpecific = Specific;
  if (MediaId != M->Config.MediaId) {
    ViolationAt(M, Call, "with a MediaId that is not the drive's", MediaId);
    *Status = EFI_MEDIA_CHANGED;
    return false;
  }
  if (!ProtocolListed(M, Protocol)) {
    ViolationAt(M, Call, "for a security protocol the drive does not list", Protocol);
    *Status = EFI_DEVICE_ERROR;
    return false;
  }
  return true;
}

// Gives one of four results: an empty ComPacket, a not-ready header, a header announcing a larger
// answer, or the answer itself. Only the last uses up the response. The caller guarantees at least
// 20 bytes, and the whole buffer is cleared first, so the header's Length field at offset 16 is
// zero unless an answer is copied in.
void DeliverResponse(DriveModel *M, uint16_t ComId, uint8_t *Out, UINTN Size, UINTN *Transfer) {
  ModelZero(Out, Size);
  ModelPutBe16(Out + 4, ComId);
  *Transfer = 20;
  if (M->ResponseLength == 0 || M->ResponseComId != ComId) return;  // nothing waiting: an empty ComPacket
  // Each poll uses up one count. With NotReadyLeft at 2, two receives report not ready and the
  // third delivers.
  if (M->NotReadyLeft > 0) {
    M->NotReadyLeft--;
    if (!M->Config.NotReadyEmpty) {
      ModelPutBe32(Out + 8, 1);  // OutstandingData: more to come
    }
    LogText(&M->Trace, "<- not ready yet");
    LogEndLine(&M->Trace);
    return;
  }
  if (M->ResponseLength > Size) {
    // The answer does not fit: say how much is waiting and keep it.
    ModelPutBe32(Out + 8, M->ResponseLength);
    ModelPutBe32(Out + 12, M->ResponseLength);
    LogText(&M->Trace, "<- response of ");
    LogDec(&M->Trace, M->ResponseLength);
    LogText(&M->Trace, " bytes waits for a larger IF-RECV");
    LogEndLine(&M->Trace);
    return;
  }
  uint32_t N = M->ResponseLength;
  ModelCopy(Out, M->Response, N);
  if (M->LieWhere != kLieNone) {
    // These are the offsets of the three Length fields: 16 in the ComPacket, 40 in the Packet and
    // 52 in the SubPacket. The change is made in the host's copy and applies to one delivery.
    uint32_t Offset = M->LieWhere == kLieComPacket ? 16 : M->LieWhere == kLiePacket ? 40 : 52;
    ModelPutBe32(Out + Offset, M->LieValue);
    M->LieWhere = kLieNone;
  }
  if (M->TruncateArmed) {
    M->TruncateArmed = false;
    // The cut is disarmed even when the answer is already shorter than TruncateTo. Bytes past the
    // cut are cleared, so the host cannot find the rest of the answer there.
    if (M->TruncateTo < N) {
      ModelZero(Out + M->TruncateTo, N - M->TruncateTo);
      N = M->TruncateTo;
    }
  }
  *Transfer = N;
  M->ResponseLength = 0;
  // From now on a packet for a session the TPer ended is a violation, since the host has had its
  // answer.
  M->EndNoticeDelivered = true;
}

}  // namespace

// The count and the injected fault come before the argument checks, so an injected failure returns
// without touching *TransferSize. Past those checks *TransferSize starts at 0, which is what a
// refused call reports.
EFI_STATUS ModelReceive(DriveModel *M, UINT32 MediaId, UINT64 Timeout, UINT8 ProtocolId, UINT16 SpecificData,
                        UINTN BufferSize, VOID *Buffer, UINTN *TransferSize) {
  M->Receives++;
  EFI_STATUS Status = EFI_SUCCESS;
  if (TransportFaultHits(M, true, &Status)) return Status;
  if (TransferSize == nullptr || (Buffer == nullptr && BufferSize != 0)) {
    Violation(M, "ReceiveData without a buffer or transfer size");
    return EFI_INVALID_PARAMETER;
  }
  *TransferSize = 0;
  if (!CommonChecks(M, "ReceiveData", MediaId, Timeout, ProtocolId, SpecificData, &Status)) return Status;
  uint8_t *Out = (uint8_t *)Buffer;
  uint16_t ComId = Exchanged(SpecificData);
  if (ProtocolId == 0) {
    if (SpecificData != 0) {
      ViolationAt(M, "protocol 0 receive of an unsupported list", "value", SpecificData);
      return EFI_DEVICE_ERROR;
    }
    // The whole buffer is cleared, while the builder is told of at most 0xFFFF bytes; the cap also
    // keeps a large UINTN from being cut when narrowed to 32 bits.
    ModelZero(Out, BufferSize);
    *TransferSize = BuildProtocolList(M, Out, (uint32_t)(BufferSize > 0xFFFF ? 0xFFFF : BufferSize));
    LogText(&M->Trace, "IF-RECV protocol 0: supported protocol list");
    LogEndLine(&M->Trace);
    return EFI_SUCCESS;
  }
  if (ProtocolId == 1 && ComId == 0x0001) {
    ModelZero(Out, BufferSize);
    *TransferSize = BuildLevel0(M, Out, (uint32_t)(BufferSize > 0xFFFF ? 0xFFFF : BufferSize));
    LogText(&M->Trace, "IF-RECV Level 0 discovery");
    LogEndLine(&M->Trace);
    return EFI_SUCCESS;
  }
  if (ProtocolId == 1 && IsSessionComId(M, ComId)) {
    // DeliverResponse writes a 20-byte ComPacket header without checking the size itself.
    if (BufferSize < 20) {
      ViolationAt(M, "IF-RECV buffer too small for a ComPacket header", "bytes", BufferSize);
      return EFI_DEVICE_ERROR;
    }
    DeliverResponse(M, ComId, Out, BufferSize, TransferSize);
    return EFI_SUCCESS;
  }
  ViolationAt(M, "ReceiveData for a ComID the drive does not have", "protocol-specific value", SpecificData);
  return EFI_DEVICE_ERROR;
}

// EFI_SUCCESS for a session ComID means the transport took the data. A packet that HandleComPacket
// drops still returns it; the host notices by finding no answer on the next receive.
EFI_STATUS ModelSend(DriveModel *M, UINT32 MediaId, UINT64 Timeout, UINT8 ProtocolId, UINT16 SpecificData,
                     UINTN BufferSize, const VOID *Buffer) {
  M->Sends++;
  EFI_STATUS Status = EFI_SUCCESS;
  if (TransportFaultHits(M, false, &Status)) return Status;
  if (Buffer == nullptr && BufferSize != 0) {
    Violation(M, "SendData without a buffer");
    return EFI_INVALID_PARAMETER;
  }
  const uint8_t *Data = (const uint8_t *)Buffer;
  // The copy is taken before the protocol and media checks, so refused sends are recorded too.
  // Data beyond kResponseCapacity is left out of the copy but still reaches the handlers below.
  M->LastSentLength = (uint32_t)(BufferSize < kResponseCapacity ? BufferSize : kResponseCapacity);
  ModelCopy(M->LastSent, Data, M->LastSentLength);
  if (!CommonChecks(M, "SendData", MediaId, Timeout, ProtocolId, SpecificData, &Status)) return Status;
  uint16_t ComId = Exchanged(SpecificData);
  if (ProtocolId == 1 && IsSessionComId(M, ComId)) {
    HandleComPacket(M, ComId, Data, BufferSize);
    return EFI_SUCCESS;
  }
  if (ProtocolId == 2 && ComId == 0x0004) return TperResetCommand(M, Data, BufferSize);
  if (ProtocolId == 2 && ComId == 0x0005) return BlockSidCommand(M, Data, BufferSize);
  ViolationAt(M, "SendData to a ComID the drive does not accept", "protocol-specific value", SpecificData);
  return EFI_DEVICE_ERROR;
}

// Frames the payload as one SubPacket in one Packet in one ComPacket, addressed to the ComID of
// the last request. There is a single response buffer, so a new answer replaces whatever was in
// it. An answer that does not fit is reported and leaves the buffer as it was.
void QueueResponse(DriveModel *M, uint32_t Tsn, uint32_t Hsn, const uint8_t *Payload, uint32_t Length,
                   uint32_t ExtraPolls) {
  // Empty tokens count as payload, unlike the pad bytes. End of Session is left without them so
  // that it stays the only token in its SubPacket.
  uint32_t Padding = M->Config.EmptyTokenPadding && !(Length == 1 && Payload[0] == kTokEndOfSession) ? 3 : 0;
  uint32_t SubLength = Length + Padding;
  // The SubPacket is filled up to a multiple of 4. A 30-byte payload with 3 Empty tokens has
  // SubLength 33, Pad 3 and Total 92; the three Length fields are then 72, 48 and 33.
  uint32_t Pad = (4 - SubLength % 4) % 4;
  uint32_t Total = kHeaderBytes + SubLength + Pad;
  if (Total > kResponseCapacity) {
    Violation(M, "response larger than the drive's buffer (model limit)");
    return;
  }
  uint8_t *R = M->Response;
  ModelZero(R, Total);
  ModelPutBe16(R + 4, M->RequestComId);
  ModelPutBe32(R + 16, Total - 20);
  ModelPutBe32(R + 20, Tsn);
  ModelPutBe32(R + 24, Hsn);
  ModelPutBe32(R + 40, 12 + SubLength + Pad);
  // The SubPacket length leaves out the pad bytes, while the Packet and ComPacket lengths include
  // them.
  ModelPutBe32(R + 52, SubLength);
  ModelCopy(R + kHeaderBytes, Payload, Length);
  for (uint32_t I = 0; I < Padding; I++) R[kHeaderBytes + Length + I] = kTokEmpty;
  M->ResponseLength = Total;
  M->ReceiveFailedWhileWaiting = false;
  M->ResponseComId = M->RequestComId;
  M->NotReadyLeft = M->Config.NotReadyPolls + ExtraPolls;
}

// Drops the ComPacket: a conforming TPer discards what it cannot frame.
static void Drop(DriveModel *M, const char *What, uint64_t Value) {
  ViolationAt(M, What, "value", Value);
  LogText(&M->Trace, "   ComPacket dropped");
  LogEndLine(&M->Trace);
}

// Checks the whole call, from the Call token to the end of the status list, before filling in
// Call. Invoking and Method point into the payload being handled, so they hold only while that
// buffer does.
static bool ParseCall(DriveModel *M, const TokenList &L, CallView *Call, const char **Why, uint32_t *At) {
  *At = 0;
  if (!IsControl(L, 0, kTokCall)) {
    *Why = "payload does not start with Call";
    return false;
  }
  // The invoking UID is token 1 and the method UID token 2; At refers to the first of them even if
  // the second is the wrong one.
  if (!IsUidAtom(L, 1) || !IsUidAtom(L, 2)) {
    *Why = "invoking or method UID is not an 8-byte byte sequence";
    *At = L.Count > 1 ? L.T[1].Offset : 0;
    return false;
  }
  if (!IsControl(L, 3, kTokStartList)) {
    *Why = "parameter list missing";
    *At = L.Count > 3 ? L.T[3].Offset : 0;
    return false;
  }
  // End is the index after the closing token of the parameter list, so the parameters themselves
  // are [4, End - 1).
  uint32_t End = SkipValue(L, 3);
  if (End > L.Count) {
    *Why = "parameter list not closed";
    return false;
  }
  if (!CheckValues(L, 4, End - 1, Why, At)) return false;
  uint32_t I = End;
  if (!IsControl(L, I, kTokEndOfData)) {
    *Why = "End of Data missing after the parameters";
    *At = I < L.Count ? L.T[I].Offset : 0;
    return false;
  }
  if (!IsControl(L, I + 1, kTokStartList) || !IsUinteger(L, I + 2) || !IsUinteger(L, I + 3) ||
      !IsUinteger(L, I + 4) || !IsControl(L, I + 5, kTokEndList)) {
    *Why = "method status list missing or malformed";
    *At = I + 1 < L.Count ? L.T[I + 1].Offset : 0;
    return false;
  }
  if (L.T[I + 2].Value != 0 || L.T[I + 3].Value != 0 || L.T[I + 4].Value != 0) {
    *Why = "host method status list not all zero";
    *At = L.T[I + 2].Offset;
    return false;
  }
  // The status list check has shown that tokens up to I + 5 exist, so if the counts differ there
  // is a token at I + 6 to report.
  if (I + 6 != L.Count) {
    *Why = "tokens after the method status list";
    *At = L.T[I + 6].Offset;
    return false;
  }
  for (uint32_t J = 0; J < L.Count; J++) {
    if (IsControl(L, J, kTokEndOfSession) || (J > 0 && IsControl(L, J, kTokCall))) {
      *Why = "Call or End of Session token inside a method call";
      *At = L.T[J].Offset;
      return false;
    }
  }
  Call->Invoking = AtomData(L, 1);
  Call->Method = AtomData(L, 2);
  Call->ParamBegin = 4;
  Call->ParamEnd = End - 1;
  (void)M;
  return true;
}

// Both numbers have to match an open session; a right TSN with a wrong HSN finds nothing.
static ModelSession *FindSession(DriveModel *M, uint32_t Tsn, uint32_t Hsn) {
  for (ModelSession &S : M->Sessions) {
    if (S.Open && S.Tsn == Tsn && S.Hsn == Hsn) return &S;
  }
  return nullptr;
}

// Checks the headers from the outside in, then the session, then the tokens, and hands a
// well-formed call to the session manager or the SP. Each length is bounded by the one around it
// before it is used. A header fault drops the packet and leaves sessions alone; a fault in the
// payload also closes the session it was sent in.
void HandleComPacket(DriveModel *M, uint16_t ComId, const uint8_t *D, UINTN Size) {
  // Set before anything can answer, because QueueResponse takes the ComID of the answer from here.
  M->RequestComId = ComId;
  // With 56 bytes present, the fixed header fields can be read without further size checks.
  if (Size < kHeaderBytes) return Drop(M, "IF-SEND shorter than the three headers", Size);
  if (ModelBe32(D) != 0) return Drop(M, "ComPacket reserved bytes not zero", ModelBe32(D));
  if (ModelBe16(D + 4) != ComId) return Drop(M, "ComPacket ComID differs from the IF-SEND ComID", ModelBe16(D + 4));
  if (ModelBe16(D + 6) != 0) return Drop(M, "ComPacket ComID extension not zero", ModelBe16(D + 6));
  // These two fields are reported, but the packet is still processed, as they do not affect how it
  // is framed.
  if (ModelBe32(D + 8) != 0) ViolationAt(M, "host ComPacket OutstandingData not zero", "value", ModelBe32(D + 8));
  if (ModelBe32(D + 12) != 0) ViolationAt(M, "host ComPacket MinTransfer not zero", "value", ModelBe32(D + 12));
  uint32_t ComLength = ModelBe32(D + 16);
  // Bytes sent after the ComPacket are allowed; only a Length beyond the data is a fault.
  if (ComLength > Size - 20) return Drop(M, "ComPacket Length runs past the data sent", ComLength);
  // With a limit below 20 the subtraction would wrap; the second condition switches the check off
  // in that case.
  if (ComLength > M->Config.MaxComPacketSize - 20 && M->Config.MaxComPacketSize >= 20)
    return Drop(M, "ComPacket larger than MaxComPacketSize", ComLength + 20);
  // 24 bytes of Packet header and 12 of SubPacket header are the least a ComPacket can hold here.
  if (ComLength < 24 + 12) return Drop(M, "ComPacket Length too small for a Packet and SubPacket", ComLength);

  uint32_t Tsn = ModelBe32(D + 20);
  uint32_t Hsn = ModelBe32(D + 24);
  if (ModelBe16(D + 32) != 0) ViolationAt(M, "Packet reserved bytes not zero", "value", ModelBe16(D + 32));
  if (ModelBe16(D + 34) != 0 || ModelBe32(D + 36) != 0)
    ViolationAt(M, "Packet acknowledgement fields set on a drive without ACK/NAK", "type", ModelBe16(D + 34));
  uint32_t PacketLength = ModelBe32(D + 40);
  if (PacketLength > ComLength - 24) return Drop(M, "Packet Length runs past the ComPacket", PacketLength);
  // Equality admits one Packet per ComPacket, with nothing after it.
  if (PacketLength + 24 != ComLength)
    return Drop(M, "ComPacket Length does not match its single Packet", ComLength);
  if (PacketLength < 12) return Drop(M, "Packet Length too small for a SubPacket", PacketLength);

  for (int I = 44; I < 50; I++) {
    if (D[I] != 0) return Drop(M, "SubPacket reserved bytes not zero", D[I]);
  }
  if (ModelBe16(D + 50) != 0) return Drop(M, "SubPacket kind is not data", ModelBe16(D + 50));
  uint32_t SubLength = ModelBe32(D + 52);
  if (SubLength > PacketLength - 12) return Drop(M, "SubPacket Length runs past the Packet", SubLength);
  // The host has to pad as QueueResponse does. SubLength 33 needs 3 pad bytes, so PacketLength
  // must be 48 and ComLength 72.
  uint32_t Pad = (4 - SubLength % 4) % 4;
  if (12 + SubLength + Pad != PacketLength)
    return Drop(M, "Packet Length does not match the SubPacket and its pad bytes", PacketLength);
  if (SubLength == 0) return Drop(M, "empty SubPacket", 0);
  for (uint32_t I = 0; I < Pad; I++) {
    // The length checks above put the pad bytes inside the data sent. One report per packet is
    // enough, and the packet is still accepted.
    if (D[kHeaderBytes + SubLength + I] != 0) {
      ViolationAt(M, "SubPacket pad byte not zero", "offset", kHeaderBytes + SubLength + I);
      break;
    }
  }
  // Reached only once the framing has passed, so a packet dropped above leaves a waiting answer in
  // place.
  if (M->ResponseLength != 0) {
    // After a failed IF-RECV the host cannot collect the answer; moving on
    // is its only recovery.
    if (M->ReceiveFailedWhileWaiting) {
      LogText(&M->Trace, "   uncollected answer discarded after a failed receive");
      LogEndLine(&M->Trace);
    } else {
      Violation(M, "new ComPacket sent before the previous response was received");
    }
    M->ResponseLength = 0;
    M->ReceiveFailedWhileWaiting = false;
  }

  const uint8_t *Payload = D + kHeaderBytes;
  TokenList &L = M->Tokens;
  const char *Why = "";
  uint32_t At = 0;
  // Session manager traffic has both numbers zero; a single nonzero one already makes this a
  // session packet.
  bool InSession = Tsn != 0 || Hsn != 0;
  ModelSession *S = InSession ? FindSession(M, Tsn, Hsn) : nullptr;
  // The host cannot know yet that the session is gone, so its packet is dropped without a
  // violation.
  if (InSession && S == nullptr && Tsn == M->EndedTsn && Hsn == M->EndedHsn && !M->EndNoticeDelivered) {
    LogText(&M->Trace, "   dropped: the TPer ended this session and the host never received that answer");
    LogEndLine(&M->Trace);
    return;
  }
  if (InSession && S == nullptr) {
    ViolationAt(M, "packet for a session that is not open", "TSN", Tsn);
    LogText(&M->Trace, "   ComPacket dropped");
    LogEndLine(&M->Trace);
    return;
  }
  if (!ReadTokens(Payload, SubLength, &L, &Why, &At)) {
    ViolationAt(M, Why, "payload offset", At);
    // The stream can no longer be trusted to be in step, so the session is aborted. Outside a
    // session there is nothing to close, and the host gets no answer.
    if (S != nullptr) SendTperCloseSession(M, S);
    return;
  }
  if (L.Count == 1 && IsControl(L, 0, kTokEndOfSession)) {
    if (S == nullptr) {
      Violation(M, "End of Session outside a session");
      return;
    }
    LogSessionTag(M, S->Tsn);
    LogText(&M->Trace, "-> End of Session");
    LogEndLine(&M->Trace);
    // The slot is only marked closed, and the answer goes out under the numbers of the request.
    // The host ended this session itself, so NoteSessionEndedByTper is not involved.
    S->Open = false;
    uint8_t Eos = kTokEndOfSession;
    QueueResponse(M, Tsn, Hsn, &Eos, 1, 0);
    LogSessionTag(M, Tsn);
    LogText(&M->Trace, "<- End of Session");
    LogEndLine(&M->Trace);
    return;
  }
  // ParseCall fills in the rest of the view; the session numbers come from the Packet header.
  CallView Call;
  Call.Tsn = Tsn;
  Call.Hsn = Hsn;
  if (!ParseCall(M, L, &Call, &Why, &At)) {
    ViolationAt(M, Why, "payload offset", At);
    if (S != nullptr) SendTperCloseSession(M, S);
    return;
  }
  // The invoking UID and the kind of packet have to agree: SMUID outside a session, anything else
  // inside one.
  bool SmCall = ModelEqual(Call.Invoking, uid::Smuid.B, 8);
  if (S == nullptr) {
    if (!SmCall) {
      Violation(M, "SP method sent outside a session");
      return;
    }
    HandleSessionManagerCall(M, Call);
    return;
  }
  if (SmCall) {
    Violation(M, "session manager call sent inside a session");
    SendTperCloseSession(M, S);
    return;
  }
  HandleSpCall(M, S, Call);
}

// Remembers one ended session, the latest. Until DeliverResponse hands an answer over,
// HandleComPacket excuses packets that still carry these numbers.
void NoteSessionEndedByTper(DriveModel *M, ModelSession *S) {
  S->Open = false;
  M->EndedTsn = S->Tsn;
  M->EndedHsn = S->Hsn;
  M->EndNoticeDelivered = false;
}

// Aborts the session and queues a CloseSession call to the host. S may be null, in which case both
// numbers in the call are 0 and no session is marked as ended.
void SendTperCloseSession(DriveModel *M, ModelSession *S) {
  uint8_t Payload[64];
  TokenWriter W;
  WriterInit(&W, Payload, sizeof(Payload));
  PutSmCallHead(&W, uid::CloseSession);
  PutToken(&W, kTokStartList);
  PutUint(&W, S != nullptr ? S->Hsn : 0);
  PutUint(&W, S != nullptr ? S->Tsn : 0);
  PutToken(&W, kTokEndList);
  PutStatusList(&W, kStSuccess);
  if (S != nullptr) {
    // Done before the answer is queued, so the later delivery of that answer is what sets
    // EndNoticeDelivered again. S->Tsn stays readable because the slot is only marked closed.
    NoteSessionEndedByTper(M, S);
    LogSessionTag(M, S->Tsn);
  }
  LogText(&M->Trace, "<- CloseSession from the TPer: session aborted");
  LogEndLine(&M->Trace);
  // CloseSession is a session manager call, so its Packet carries 0 for both session numbers and
  // names the session in its parameters.
  QueueResponse(M, 0, 0, Payload, W.Length, 0);
}

}  // namespace sim
