// A tap between the driver and a drive's storage security command protocol.
// It counts IF-SEND and IF-RECV, and in Record mode keeps every call and
// answer so that Replay can later stand in for the drive: each answer comes
// back from memory at once, and the driver's own cost can be timed without
// the simulated drive's.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/StorageSecurityCommand.h"

namespace perf {

enum class TapMode { Forward, Record, Replay };

struct TapCall {
  bool Receive;
  uint8_t ProtocolId;
  uint16_t SpecificData;
  EFI_STATUS Status;
  std::vector<uint8_t> Answer;  // receive: the buffer as the drive filled it
  UINTN Transferred;
};

class DriveTap {
 public:
  // Drive: the interface calls are forwarded to in Forward and Record mode.
  explicit DriveTap(EFI_STORAGE_SECURITY_COMMAND_PROTOCOL *Drive);
  DriveTap(const DriveTap &) = delete;
  DriveTap &operator=(const DriveTap &) = delete;

  // What the driver is handed in place of the drive's interface.
  EFI_STORAGE_SECURITY_COMMAND_PROTOCOL *Protocol() { return &shim_.Protocol; }

  void SetMode(TapMode Mode);  // Record clears what was kept
  void Rewind() { position_ = 0; }
  size_t Position() const { return position_; }
  const std::vector<TapCall> &Kept() const { return kept_; }
  // A replayed call that was not the recorded one (kind or protocol), or one
  // past the end of the recording.
  bool Diverged() const { return diverged_; }

  uint64_t Sends() const { return sends_; }
  uint64_t Receives() const { return receives_; }
  void ResetCounts() { sends_ = receives_ = 0; }

 private:
  struct Shim {
    EFI_STORAGE_SECURITY_COMMAND_PROTOCOL Protocol;
    DriveTap *Owner;
  };
  static EFI_STATUS EFIAPI ReceiveEntry(EFI_STORAGE_SECURITY_COMMAND_PROTOCOL *This, UINT32 MediaId, UINT64 Timeout,
                                        UINT8 ProtocolId, UINT16 SpecificData, UINTN Size, VOID *Buffer,
                                        UINTN *Transferred);
  static EFI_STATUS EFIAPI SendEntry(EFI_STORAGE_SECURITY_COMMAND_PROTOCOL *This, UINT32 MediaId, UINT64 Timeout,
                                     UINT8 ProtocolId, UINT16 SpecificData, UINTN Size, VOID *Buffer);
  const TapCall *NextReplayed(bool Receive, uint8_t ProtocolId);

  Shim shim_;
  EFI_STORAGE_SECURITY_COMMAND_PROTOCOL *drive_;
  TapMode mode_ = TapMode::Forward;
  std::vector<TapCall> kept_;
  size_t position_ = 0;
  bool diverged_ = false;
  uint64_t sends_ = 0;
  uint64_t receives_ = 0;
};

}  // namespace perf
