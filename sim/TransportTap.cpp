/*
 * Overwrites the two function pointers of a protocol instance with static entries, which find
 * their tap again through a map keyed by the instance, the one link a plain function pointer call
 * offers. An entry counts the call, then takes its outcome from the armed failure, else the
 * responder, else the saved original entry, and journals it last. The journal feeds the payload
 * queries, and a ReplayResponder can answer from a copy of it, matching calls by position.
 */
#include "sim/TransportTap.h"

#include <cstdlib>
#include <cstring>
#include <map>

#include "platform/ByteOrder.h"

namespace sim {

namespace {

std::map<EFI_STORAGE_SECURITY_COMMAND_PROTOCOL *, TransportTap *> &Taps() {
  static std::map<EFI_STORAGE_SECURITY_COMMAND_PROTOCOL *, TransportTap *> Map;
  return Map;
}

// Uses find, as operator[] would add a null entry for an unknown instance.
TransportTap *TapOf(EFI_STORAGE_SECURITY_COMMAND_PROTOCOL *This) {
  auto It = Taps().find(This);
  return It == Taps().end() ? nullptr : It->second;
}

// The call as it arrived; the outcome is filled in once it is known.
TransportCallRecord RecordOf(bool IsSend, UINT32 MediaId, UINT64 Timeout, UINT8 ProtocolId, UINT16 SpecificData,
                             UINTN Size, VOID *Buffer) {
  TransportCallRecord Record;
  Record.IsSend = IsSend;
  Record.MediaId = MediaId;
  Record.Timeout = Timeout;
  Record.ProtocolId = ProtocolId;
  Record.SpecificData = SpecificData;
  Record.Size = Size;
  Record.Buffer = Buffer;
  return Record;
}

}  // namespace

TransportTap::TransportTap(EFI_STORAGE_SECURITY_COMMAND_PROTOCOL *Instance) : Instance_(Instance) {
  if (Instance == nullptr || TapOf(Instance) != nullptr) {
    std::abort();  // one tap per instance, on an instance that exists
  }
  // Must come before the two overwrites: a later copy would hold the tap's own entries, and a
  // passed-through call would then call itself without end.
  Original_ = *Instance;
  Instance->ReceiveData = ReceiveEntry;
  Instance->SendData = SendEntry;
  Taps()[Instance] = this;
}

// Writes through Instance_, so the instance must outlive the tap. A caller that kept an entry's
// pointer gets EFI_DEVICE_ERROR once the map entry is gone.
TransportTap::~TransportTap() {
  *Instance_ = Original_;
  Taps().erase(Instance_);
}

// Restarts the count and replaces a failure still pending. With N = 3 and Receive, sends pass
// uncounted and the third receive from here fails.
void TransportTap::FailCall(uint64_t N, EFI_STATUS Status, TransportCall Which) {
  FailAt_ = N;
  FailStatus_ = Status;
  FailWhich_ = Which;
  Counted_ = 0;
}

// Reads the counters, not the journal, so the totals also hold with the journal off or cleared.
// Injected failures are included, since an entry counts before it picks the outcome.
uint64_t TransportTap::CallCount(TransportCall Which) const {
  switch (Which) {
    case TransportCall::Send:
      return Sends_;
    case TransportCall::Receive:
      return Receives_;
    case TransportCall::Any:
      break;
  }
  return Sends_ + Receives_;
}

// A send with no data gives an empty element instead of being left out, so index N stays the Nth
// journaled send, from 0.
std::vector<std::vector<uint8_t>> TransportTap::SentPayloads() const {
  std::vector<std::vector<uint8_t>> Payloads;
  for (const TransportCallRecord &Call : Calls_) {
    if (Call.IsSend) {
      Payloads.push_back(Call.Bytes);
    }
  }
  return Payloads;
}

std::vector<uint8_t> TransportTap::LastSent() const {
  for (auto It = Calls_.rbegin(); It != Calls_.rend(); ++It) {
    if (It->IsSend) {
      return It->Bytes;
    }
  }
  return {};
}

std::vector<uint8_t> TransportTap::SentTokens(size_t N) const {
  std::vector<std::vector<uint8_t>> Sent = SentPayloads();
  if (N >= Sent.size() || Sent[N].size() < 56) {
    return {};
  }
  const std::vector<uint8_t> &Packet = Sent[N];
  uint32_t Length = ReadBe32(&Packet[52]);
  // Compared by subtraction because 56 + Length could wrap in 32 bits; the size is at least 56
  // here. A 512-byte packet may give up to 456: a length of 37 returns bytes 56 to 92, one of 457
  // returns nothing.
  if (Length > Packet.size() - 56) {
    return {};
  }
  return std::vector<uint8_t>(Packet.begin() + 56, Packet.begin() + 56 + Length);
}

bool TransportTap::TakeFailure(bool IsSend, EFI_STATUS *Status) {
  if (FailAt_ == 0) {
    return false;
  }
  bool Counts = FailWhich_ == TransportCall::Any || (FailWhich_ == TransportCall::Send) == IsSend;
  // The short circuit keeps calls of the other kind from advancing Counted_.
  if (!Counts || ++Counted_ != FailAt_) {
    return false;
  }
  // Disarms, so one FailCall fails one call.
  FailAt_ = 0;
  *Status = FailStatus_;
  return true;
}

EFI_STATUS EFIAPI TransportTap::ReceiveEntry(EFI_STORAGE_SECURITY_COMMAND_PROTOCOL *This, UINT32 MediaId,
                                             UINT64 Timeout, UINT8 ProtocolId, UINT16 SpecificData, UINTN Size,
                                             VOID *Buffer, UINTN *Transferred) {
  TransportTap *Tap = TapOf(This);
  if (Tap == nullptr) {
    return EFI_DEVICE_ERROR;  // the tap is gone; nothing answers here any more
  }
  if (Tap->Observer_ != nullptr) {
    Tap->Observer_(__builtin_frame_address(0));
  }
  Tap->Receives_++;
  TransportCallRecord Record = RecordOf(false, MediaId, Timeout, ProtocolId, SpecificData, Size, Buffer);
  EFI_STATUS Status;
  if (Tap->TakeFailure(false, &Status)) {
    Record.Injected = true;
  } else if (Tap->Responder_ != nullptr) {
    Status = Tap->Responder_->Receive(ProtocolId, SpecificData, Size, Buffer, Transferred);
  } else {
    Status = Tap->Original_.ReceiveData(This, MediaId, Timeout, ProtocolId, SpecificData, Size, Buffer, Transferred);
  }
  // Applies to a responder's answer as well as the drive's.
  if (!EFI_ERROR(Status) && Tap->Rewrite_) {
    Tap->Rewrite_((UINT8 *)Buffer, Size, Transferred);
  }
  // Journaled after the rewrite, so Bytes holds what the driver will see: all Size bytes of the
  // buffer, not just the transferred ones, and on failure too.
  if (Tap->KeepJournal_) {
    Record.Status = Status;
    if (Transferred != nullptr) {
      Record.Transferred = *Transferred;
    }
    if (Buffer != nullptr && Size != 0) {
      Record.Bytes.assign((const uint8_t *)Buffer, (const uint8_t *)Buffer + Size);
    }
    Tap->Calls_.push_back(std::move(Record));
  }
  return Status;
}

EFI_STATUS EFIAPI TransportTap::SendEntry(EFI_STORAGE_SECURITY_COMMAND_PROTOCOL *This, UINT32 MediaId,
                                          UINT64 Timeout, UINT8 ProtocolId, UINT16 SpecificData, UINTN Size,
                                          VOID *Buffer) {
  TransportTap *Tap = TapOf(This);
  if (Tap == nullptr) {
    return EFI_DEVICE_ERROR;
  }
  if (Tap->Observer_ != nullptr) {
    Tap->Observer_(__builtin_frame_address(0));
  }
  Tap->Sends_++;
  TransportCallRecord Record = RecordOf(true, MediaId, Timeout, ProtocolId, SpecificData, Size, Buffer);
  // Copied before the call, because the callee gets a writable buffer and might change it.
  if (Tap->KeepJournal_ && Buffer != nullptr && Size != 0) {
    Record.Bytes.assign((const uint8_t *)Buffer, (const uint8_t *)Buffer + Size);
  }
  EFI_STATUS Status;
  if (Tap->TakeFailure(true, &Status)) {
    Record.Injected = true;
  } else if (Tap->Responder_ != nullptr) {
    Status = Tap->Responder_->Send(ProtocolId, SpecificData, Size, Buffer);
  } else {
    Status = Tap->Original_.SendData(This, MediaId, Timeout, ProtocolId, SpecificData, Size, Buffer);
  }
  if (Tap->KeepJournal_) {
    Record.Status = Status;
    Tap->Calls_.push_back(std::move(Record));
  }
  return Status;
}

// A mismatched call still uses up its record, while one past the end leaves Position_ alone.
// Diverged_ then stays set until Rewind. SpecificData and sizes are not compared.
const TransportCallRecord *ReplayResponder::Next(bool IsSend, UINT8 ProtocolId) {
  if (Position_ >= Recorded_.size()) {
    Diverged_ = true;
    return nullptr;
  }
  const TransportCallRecord &Call = Recorded_[Position_++];
  if (Call.IsSend != IsSend || Call.ProtocolId != ProtocolId) {
    Diverged_ = true;
    return nullptr;
  }
  return &Call;
}

EFI_STATUS ReplayResponder::Receive(UINT8 ProtocolId, UINT16 SpecificData, UINTN Size, VOID *Buffer,
                                    UINTN *Transferred) {
  const TransportCallRecord *Call = Next(false, ProtocolId);
  if (Call == nullptr) {
    return EFI_DEVICE_ERROR;
  }
  // Copies the shorter of the two: 2048 recorded bytes into a 512-byte buffer gives 512, and a
  // shorter recording leaves the rest of the buffer as it was.
  std::memcpy(Buffer, Call->Bytes.data(), Call->Bytes.size() < Size ? Call->Bytes.size() : Size);
  *Transferred = Call->Transferred;
  return Call->Status;
}

// The payload is not compared, so a send with other bytes still gets the recorded status.
EFI_STATUS ReplayResponder::Send(UINT8 ProtocolId, UINT16 SpecificData, UINTN Size, const VOID *Buffer) {
  const TransportCallRecord *Call = Next(true, ProtocolId);
  return Call != nullptr ? Call->Status : EFI_DEVICE_ERROR;
}

}  // namespace sim
