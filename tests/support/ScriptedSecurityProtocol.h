// A storage security command protocol that answers ReceiveData from a script
// and records every call. Each call ends a run of virtual PM-timer reads, as a
// real command would, so a test can count the stalls between two commands.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <vector>

#include "platform/StorageSecurityCommand.h"

namespace testsupport {

struct SecurityCall {
  bool Receive;
  uint32_t MediaId;
  uint64_t Timeout;
  uint8_t Protocol;
  uint16_t SpecificData;
  size_t Size;
  void *Buffer;
  std::vector<uint8_t> Sent;  // what SendData carried
};

class ScriptedSecurityProtocol {
 public:
  // Slot: an interface embedded in a record under test; otherwise its own.
  explicit ScriptedSecurityProtocol(EFI_STORAGE_SECURITY_COMMAND_PROTOCOL *Slot = nullptr);
  ~ScriptedSecurityProtocol();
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

  const std::vector<SecurityCall> &Calls() const { return Calls_; }
  size_t Receives() const;
  size_t Sends() const { return Calls_.size() - Receives(); }
  // The most recent SendData; the test must have seen one.
  const SecurityCall &LastSend() const;

 private:
  struct Step {
    std::vector<uint8_t> Answer;
    EFI_STATUS Status;
  };

  static ScriptedSecurityProtocol *Of(EFI_STORAGE_SECURITY_COMMAND_PROTOCOL *This);
  static EFI_STATUS EFIAPI Receive(EFI_STORAGE_SECURITY_COMMAND_PROTOCOL *This, UINT32 MediaId, UINT64 Timeout,
                                   UINT8 ProtocolId, UINT16 SpecificData, UINTN Size, VOID *Buffer,
                                   UINTN *Transferred);
  static EFI_STATUS EFIAPI Send(EFI_STORAGE_SECURITY_COMMAND_PROTOCOL *This, UINT32 MediaId, UINT64 Timeout,
                                UINT8 ProtocolId, UINT16 SpecificData, UINTN Size, VOID *Buffer);

  EFI_STORAGE_SECURITY_COMMAND_PROTOCOL Own_{};
  EFI_STORAGE_SECURITY_COMMAND_PROTOCOL *Interface_;
  std::deque<Step> Script_;
  EFI_STATUS SendStatus_ = EFI_SUCCESS;
  bool RefuseSends_ = false;
  std::vector<SecurityCall> Calls_;
};

}  // namespace testsupport
