/*
 * Stands between a caller and a drive's security protocol, counting each send and receive. Calls
 * arrive at the static entries, which find their tap through the shim and then either forward to
 * the drive, keeping the call in Record mode, or answer from kept_ in Replay mode. A replay walks
 * kept_ in order through position_.
 */
#include "bench/DriveTap.h"

#include <cstring>

#include "bench/StackProbe.h"

namespace perf {

DriveTap::DriveTap(EFI_STORAGE_SECURITY_COMMAND_PROTOCOL *Drive) : drive_(Drive) {
  shim_.Protocol.ReceiveData = ReceiveEntry;
  shim_.Protocol.SendData = SendEntry;
  shim_.Owner = this;
}

void DriveTap::SetMode(TapMode Mode) {
  mode_ = Mode;
  if (Mode == TapMode::Record) {
    kept_.clear();
  }
  // Each mode change rewinds the replay, while Forward and Replay leave the recording itself in
  // place.
  position_ = 0;
  diverged_ = false;
}

const TapCall *DriveTap::NextReplayed(bool Receive, uint8_t ProtocolId) {
  if (position_ >= kept_.size()) {
    diverged_ = true;
    return nullptr;
  }
  // The position moves on even when the call does not match, so the next call is compared with the
  // next entry.
  const TapCall &Call = kept_[position_++];
  if (Call.Receive != Receive || Call.ProtocolId != ProtocolId) {
    diverged_ = true;
    return nullptr;
  }
  return &Call;
}

EFI_STATUS EFIAPI DriveTap::ReceiveEntry(EFI_STORAGE_SECURITY_COMMAND_PROTOCOL *This, UINT32 MediaId, UINT64 Timeout,
                                         UINT8 ProtocolId, UINT16 SpecificData, UINTN Size, VOID *Buffer,
                                         UINTN *Transferred) {
  PERF_SAMPLE_STACK();
  // The caller passes back the address of shim_.Protocol. The cast is valid only while Protocol is
  // the first member of Shim.
  DriveTap *Tap = reinterpret_cast<Shim *>(This)->Owner;
  Tap->receives_++;
  if (Tap->mode_ == TapMode::Replay) {
    const TapCall *Call = Tap->NextReplayed(true, ProtocolId);
    if (Call == nullptr) {
      return EFI_DEVICE_ERROR;
    }
    // Copies the shorter of the two lengths: a kept answer of 512 bytes read into a 256-byte
    // buffer gives 256.
    std::memcpy(Buffer, Call->Answer.data(), Call->Answer.size() < Size ? Call->Answer.size() : Size);
    *Transferred = Call->Transferred;
    return Call->Status;
  }
  EFI_STATUS Status = Tap->drive_->ReceiveData(Tap->drive_, MediaId, Timeout, ProtocolId, SpecificData, Size, Buffer,
                                               Transferred);
  if (Tap->mode_ == TapMode::Record) {
    const uint8_t *Bytes = static_cast<const uint8_t *>(Buffer);
    // Keeps the whole buffer of Size bytes, whatever count the drive reported.
    Tap->kept_.push_back(TapCall{true, ProtocolId, SpecificData, Status, std::vector<uint8_t>(Bytes, Bytes + Size),
                                 Transferred != nullptr ? *Transferred : 0});
  }
  return Status;
}

EFI_STATUS EFIAPI DriveTap::SendEntry(EFI_STORAGE_SECURITY_COMMAND_PROTOCOL *This, UINT32 MediaId, UINT64 Timeout,
                                      UINT8 ProtocolId, UINT16 SpecificData, UINTN Size, VOID *Buffer) {
  PERF_SAMPLE_STACK();
  DriveTap *Tap = reinterpret_cast<Shim *>(This)->Owner;
  Tap->sends_++;
  if (Tap->mode_ == TapMode::Replay) {
    const TapCall *Call = Tap->NextReplayed(false, ProtocolId);
    return Call != nullptr ? Call->Status : EFI_DEVICE_ERROR;
  }
  EFI_STATUS Status = Tap->drive_->SendData(Tap->drive_, MediaId, Timeout, ProtocolId, SpecificData, Size, Buffer);
  if (Tap->mode_ == TapMode::Record) {
    // The payload is not kept, so a replay checks a send by its direction and protocol only.
    Tap->kept_.push_back(TapCall{false, ProtocolId, SpecificData, Status, {}, 0});
  }
  return Status;
}

}  // namespace perf
