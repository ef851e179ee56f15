// A drive that answers ReceiveData from a script, behind the transport tap
// (sim/TransportTap.h), whose journal is the record of every call. Each call
// ends a run of virtual PM-timer reads, as a real command would, so a test
// can count the stalls between two commands.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <vector>

#include "platform/StorageSecurityCommand.h"
#include "sim/TransportTap.h"

namespace testsupport {

class ScriptedSecurityProtocol : public sim::TransportResponder {
 public:
  // Slot: an interface embedded in a record under test; otherwise its own.
  explicit ScriptedSecurityProtocol(EFI_STORAGE_SECURITY_COMMAND_PROTOCOL *Slot = nullptr);
  ScriptedSecurityProtocol(const ScriptedSecurityProtocol &) = delete;
  ScriptedSecurityProtocol &operator=(const ScriptedSecurityProtocol &) = delete;

  EFI_STORAGE_SECURITY_COMMAND_PROTOCOL *Interface() { return Interface_; }

  // Answers in order; the last repeats once the script runs out, and an
  // empty script fails with EFI_DEVICE_ERROR. A failing step still leaves
  // its bytes in the buffer, as a drive may, but reports nothing transferred.
  void Then(const std::vector<uint8_t> &Answer, EFI_STATUS Status = EFI_SUCCESS);
  void SendStatus(EFI_STATUS Status) { SendStatus_ = Status; }
  // For code that must only receive: any SendData fails the test.
  void RefuseSends() { RefuseSends_ = true; }

  const std::vector<sim::TransportCallRecord> &Calls() const { return Tap_.Calls(); }
  size_t Receives() const { return (size_t)Tap_.CallCount(sim::TransportCall::Receive); }
  size_t Sends() const { return (size_t)Tap_.CallCount(sim::TransportCall::Send); }
  // The most recent SendData; the test must have seen one.
  const sim::TransportCallRecord &LastSend() const;

  EFI_STATUS Receive(UINT8 ProtocolId, UINT16 SpecificData, UINTN Size, VOID *Buffer, UINTN *Transferred) override;
  EFI_STATUS Send(UINT8 ProtocolId, UINT16 SpecificData, UINTN Size, const VOID *Buffer) override;

 private:
  struct Step {
    std::vector<uint8_t> Answer;
    EFI_STATUS Status;
  };

  EFI_STORAGE_SECURITY_COMMAND_PROTOCOL Own_{};
  EFI_STORAGE_SECURITY_COMMAND_PROTOCOL *Interface_;
  sim::TransportTap Tap_;
  std::deque<Step> Script_;
  EFI_STATUS SendStatus_ = EFI_SUCCESS;
  bool RefuseSends_ = false;
};

}  // namespace testsupport
