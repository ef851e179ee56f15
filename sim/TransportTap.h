// The one tap on a drive's EFI_STORAGE_SECURITY_COMMAND_PROTOCOL instance:
// it puts its own entries into the instance the driver calls, keeps a
// journal of every call, fails the call a test picks (the one transport
// fault injector), can rewrite the drive's answers and can stand in for the
// drive altogether (a scripted, hostile or replayed drive). Free of
// GoogleTest, so the benchmarks and the fuzz targets use it too.
//
//   sim::SimDrive Drive;
//   sim::TransportTap Tap(Drive.Protocol());
//   Tap.FailCall(3, EFI_DEVICE_ERROR, TransportCall::Receive);
//   ... run an operation ...
//   Tap.Calls()  // what reached the instance, and what was failed
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "platform/StorageSecurityCommand.h"
#include "sim/SimDrive.h"

namespace sim {

// Answers every call in place of the drive.
class TransportResponder {
 public:
  virtual ~TransportResponder() = default;
  virtual EFI_STATUS Receive(UINT8 ProtocolId, UINT16 SpecificData, UINTN Size, VOID *Buffer,
                             UINTN *Transferred) = 0;
  virtual EFI_STATUS Send(UINT8 ProtocolId, UINT16 SpecificData, UINTN Size, const VOID *Buffer) = 0;
};

// One call as it reached the instance.
struct TransportCallRecord {
  bool IsSend = false;
  UINT32 MediaId = 0;
  UINT64 Timeout = 0;
  UINT8 ProtocolId = 0;
  UINT16 SpecificData = 0;
  UINTN Size = 0;
  VOID *Buffer = nullptr;      // the caller's buffer
  std::vector<uint8_t> Bytes;  // the payload sent, or the buffer as the receive left it
  UINTN Transferred = 0;       // receives only
  EFI_STATUS Status = EFI_SUCCESS;
  bool Injected = false;  // failed by the tap without reaching the drive
};

class TransportTap {
 public:
  // Taps Instance until destruction, when its own entries are put back.
  explicit TransportTap(EFI_STORAGE_SECURITY_COMMAND_PROTOCOL *Instance);
  ~TransportTap();
  TransportTap(const TransportTap &) = delete;
  TransportTap &operator=(const TransportTap &) = delete;

  // Null: the drive behind the instance answers again.
  void ReplaceDrive(TransportResponder *Responder) { Responder_ = Responder; }
  // The nth call of Which from now (1 = the next) returns Status without
  // reaching the drive; 0 disarms.
  void FailCall(uint64_t N, EFI_STATUS Status, TransportCall Which = TransportCall::Any);
  // Called after each successful receive with the buffer, its size and the
  // transfer size, before the driver sees them; null stops rewriting.
  void RewriteAnswers(std::function<void(UINT8 *, UINTN, UINTN *)> Rewrite) { Rewrite_ = std::move(Rewrite); }
  // The journal costs a copy per call; fuzzing and timed replays turn it off.
  void SetJournal(bool Keep) { KeepJournal_ = Keep; }
  // Called on entry with the entry's own frame (the cost bench's stack probe).
  void ObserveEntries(void (*Observer)(const void *Frame)) { Observer_ = Observer; }

  const std::vector<TransportCallRecord> &Calls() const { return Calls_; }
  uint64_t CallCount(TransportCall Which) const;
  void ClearJournal() { Calls_.clear(); }
  void ResetCounts() { Sends_ = Receives_ = 0; }
  // From the journal: every payload sent, in order; the last one (empty
  // before the first); the token stream of the Nth, its SubPacket payload
  // (empty where the packet is too short for the length it gives).
  std::vector<std::vector<uint8_t>> SentPayloads() const;
  std::vector<uint8_t> LastSent() const;
  std::vector<uint8_t> SentTokens(size_t N) const;

  static EFI_STATUS EFIAPI ReceiveEntry(EFI_STORAGE_SECURITY_COMMAND_PROTOCOL *This, UINT32 MediaId, UINT64 Timeout,
                                        UINT8 ProtocolId, UINT16 SpecificData, UINTN Size, VOID *Buffer,
                                        UINTN *Transferred);
  static EFI_STATUS EFIAPI SendEntry(EFI_STORAGE_SECURITY_COMMAND_PROTOCOL *This, UINT32 MediaId, UINT64 Timeout,
                                     UINT8 ProtocolId, UINT16 SpecificData, UINTN Size, VOID *Buffer);

 private:
  bool TakeFailure(bool IsSend, EFI_STATUS *Status);

  EFI_STORAGE_SECURITY_COMMAND_PROTOCOL *Instance_;
  EFI_STORAGE_SECURITY_COMMAND_PROTOCOL Original_;
  TransportResponder *Responder_ = nullptr;
  void (*Observer_)(const void *Frame) = nullptr;
  std::function<void(UINT8 *, UINTN, UINTN *)> Rewrite_;
  uint64_t FailAt_ = 0;  // counted in calls of FailWhich_
  EFI_STATUS FailStatus_ = EFI_DEVICE_ERROR;
  TransportCall FailWhich_ = TransportCall::Any;
  uint64_t Counted_ = 0;
  bool KeepJournal_ = true;
  std::vector<TransportCallRecord> Calls_;
  uint64_t Sends_ = 0;
  uint64_t Receives_ = 0;
};

// Stands in for the drive with a recorded journal: each call is answered
// as the recorded one was, so the driver's own cost can be timed without the
// simulated drive's. A call of another kind or protocol than the recorded
// one, or one past its end, diverges and fails.
class ReplayResponder : public TransportResponder {
 public:
  explicit ReplayResponder(const std::vector<TransportCallRecord> &Recorded) : Recorded_(Recorded) {}
  void Rewind() {
    Position_ = 0;
    Diverged_ = false;
  }
  size_t Position() const { return Position_; }
  bool Diverged() const { return Diverged_; }

  EFI_STATUS Receive(UINT8 ProtocolId, UINT16 SpecificData, UINTN Size, VOID *Buffer, UINTN *Transferred) override;
  EFI_STATUS Send(UINT8 ProtocolId, UINT16 SpecificData, UINTN Size, const VOID *Buffer) override;

 private:
  const TransportCallRecord *Next(bool IsSend, UINT8 ProtocolId);

  std::vector<TransportCallRecord> Recorded_;
  size_t Position_ = 0;
  bool Diverged_ = false;
};

}  // namespace sim
