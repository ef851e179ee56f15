/*
 * Plays a drive from a queue of canned answers. The constructor makes this object the responder of
 * a tap on the interface, so a caller's ReceiveData and SendData end up in Receive and Send below.
 * A test queues answers with Then before the code under test runs, and reads the calls back from
 * the tap's journal.
 */
#include "tests/support/ScriptedSecurityProtocol.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "sim/SimPmTimer.h"

namespace testsupport {

ScriptedSecurityProtocol::ScriptedSecurityProtocol(EFI_STORAGE_SECURITY_COMMAND_PROTOCOL *Slot)
    : Interface_(Slot != nullptr ? Slot : &Own_), Tap_(Interface_) {
  Tap_.ReplaceDrive(this);
}

void ScriptedSecurityProtocol::Then(const std::vector<uint8_t> &Answer, EFI_STATUS Status) {
  Script_.push_back({Answer, Status});
}

const sim::TransportCallRecord &ScriptedSecurityProtocol::LastSend() const {
  const std::vector<sim::TransportCallRecord> &All = Calls();
  auto Last = std::find_if(All.rbegin(), All.rend(), [](const sim::TransportCallRecord &C) { return C.IsSend; });
  if (Last == All.rend()) {
    // The caller needs a valid reference even after the failure is recorded, hence an empty record
    // with static lifetime.
    ADD_FAILURE() << "no SendData was made";
    static const sim::TransportCallRecord kNone{};
    return kNone;
  }
  return *Last;
}

EFI_STATUS ScriptedSecurityProtocol::Receive(UINT8 ProtocolId, UINT16 SpecificData, UINTN Size, VOID *Buffer,
                                             UINTN *Transferred) {
  sim::SimPmTimer::NoteActivity();
  if (Script_.empty()) {
    return EFI_DEVICE_ERROR;
  }
  // A copy, because pop_front destroys the queue's front element.
  Step Next = Script_.front();
  if (Script_.size() > 1) {
    Script_.pop_front();
  }
  // An answer longer than the buffer is cut: 600 bytes for a Size of 512 copy 512, and the rest is
  // dropped.
  size_t Count = std::min<size_t>(Next.Answer.size(), Size);
  std::copy(Next.Answer.begin(), Next.Answer.begin() + Count, (uint8_t *)Buffer);
  if (EFI_ERROR(Next.Status)) {
    return Next.Status;
  }
  if (Transferred != nullptr) {
    *Transferred = Count;
  }
  return EFI_SUCCESS;
}

EFI_STATUS ScriptedSecurityProtocol::Send(UINT8 ProtocolId, UINT16 SpecificData, UINTN Size, const VOID *Buffer) {
  sim::SimPmTimer::NoteActivity();
  if (RefuseSends_) {
    ADD_FAILURE() << "SendData was not expected here";
    return EFI_DEVICE_ERROR;
  }
  return SendStatus_;
}

}  // namespace testsupport
