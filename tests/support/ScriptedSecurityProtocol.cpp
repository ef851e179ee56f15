#include "tests/support/ScriptedSecurityProtocol.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>

#include "sim/SimPmTimer.h"

namespace testsupport {

namespace {

// The interface may sit inside a record under test, so it is looked up, not
// cast back to its owner.
std::map<const void *, ScriptedSecurityProtocol *> &Registry() {
  static std::map<const void *, ScriptedSecurityProtocol *> Drives;
  return Drives;
}

}  // namespace

ScriptedSecurityProtocol::ScriptedSecurityProtocol(EFI_STORAGE_SECURITY_COMMAND_PROTOCOL *Slot)
    : Interface_(Slot != nullptr ? Slot : &Own_) {
  Interface_->ReceiveData = &ScriptedSecurityProtocol::Receive;
  Interface_->SendData = &ScriptedSecurityProtocol::Send;
  Registry()[Interface_] = this;
}

ScriptedSecurityProtocol::~ScriptedSecurityProtocol() { Registry().erase(Interface_); }

void ScriptedSecurityProtocol::Then(const std::vector<uint8_t> &Answer, EFI_STATUS Status) {
  Script_.push_back({Answer, Status});
}

size_t ScriptedSecurityProtocol::Receives() const {
  return (size_t)std::count_if(Calls_.begin(), Calls_.end(), [](const SecurityCall &C) { return C.Receive; });
}

const SecurityCall &ScriptedSecurityProtocol::LastSend() const {
  auto Last = std::find_if(Calls_.rbegin(), Calls_.rend(), [](const SecurityCall &C) { return !C.Receive; });
  if (Last == Calls_.rend()) {
    ADD_FAILURE() << "no SendData was made";
    static const SecurityCall kNone{};
    return kNone;
  }
  return *Last;
}

ScriptedSecurityProtocol *ScriptedSecurityProtocol::Of(EFI_STORAGE_SECURITY_COMMAND_PROTOCOL *This) {
  return Registry().at(This);
}

EFI_STATUS EFIAPI ScriptedSecurityProtocol::Receive(EFI_STORAGE_SECURITY_COMMAND_PROTOCOL *This, UINT32 MediaId,
                                                    UINT64 Timeout, UINT8 ProtocolId, UINT16 SpecificData,
                                                    UINTN Size, VOID *Buffer, UINTN *Transferred) {
  sim::SimPmTimer::NoteActivity();
  ScriptedSecurityProtocol *Drive = Of(This);
  Drive->Calls_.push_back({true, MediaId, Timeout, ProtocolId, SpecificData, Size, Buffer, {}});
  if (Drive->Script_.empty()) {
    return EFI_DEVICE_ERROR;
  }
  Step Next = Drive->Script_.front();
  if (Drive->Script_.size() > 1) {
    Drive->Script_.pop_front();
  }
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

EFI_STATUS EFIAPI ScriptedSecurityProtocol::Send(EFI_STORAGE_SECURITY_COMMAND_PROTOCOL *This, UINT32 MediaId,
                                                 UINT64 Timeout, UINT8 ProtocolId, UINT16 SpecificData, UINTN Size,
                                                 VOID *Buffer) {
  sim::SimPmTimer::NoteActivity();
  ScriptedSecurityProtocol *Drive = Of(This);
  const uint8_t *Data = (const uint8_t *)Buffer;
  Drive->Calls_.push_back({false, MediaId, Timeout, ProtocolId, SpecificData, Size, Buffer,
                           Data != nullptr ? std::vector<uint8_t>(Data, Data + Size) : std::vector<uint8_t>()});
  if (Drive->RefuseSends_) {
    ADD_FAILURE() << "SendData was not expected here";
    return EFI_DEVICE_ERROR;
  }
  return Drive->SendStatus_;
}

}  // namespace testsupport
