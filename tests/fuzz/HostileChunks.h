// The hostile drive's answers, as a fuzz input spells them: a plan byte (see
// tests/support/DriverScenario.h), then one chunk per ReceiveData in call order. A chunk
// is a big-endian 16-bit header and the response bytes: bit 15 of the header
// fails the call with EFI_DEVICE_ERROR (no bytes follow), bit 14 fails the
// SendData that comes next, bits 0-13 give the response length. The response is copied from the buffer's start, the rest
// of the buffer zeroed; a length beyond the buffer is cut to it and the
// excess skipped. Once the input is spent every call fails, SendData too.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "sim/TransportTap.h"

namespace testsupport {

constexpr uint16_t kChunkFails = 0x8000;
constexpr uint16_t kChunkFailsNextSend = 0x4000;
constexpr uint16_t kChunkLengthMask = 0x3FFF;

class ChunkedResponder : public sim::TransportResponder {
 public:
  ChunkedResponder(const uint8_t *Data, size_t Size) : Data_(Data), Size_(Size) {}

  EFI_STATUS Receive(UINT8 ProtocolId, UINT16 SpecificData, UINTN Size, VOID *Buffer, UINTN *Transferred) override {
    if (Position_ >= Size_) {
      CallsPastTheEnd_++;
      return EFI_DEVICE_ERROR;
    }
    uint16_t Header = Data_[Position_++];
    if (Position_ < Size_) {
      Header = (uint16_t)((Header << 8) | Data_[Position_++]);
    }
    FailNextSend_ = (Header & kChunkFailsNextSend) != 0;
    if ((Header & kChunkFails) != 0) {
      return EFI_DEVICE_ERROR;
    }
    size_t Length = Header & kChunkLengthMask;
    if (Length > Size_ - Position_) {
      Length = Size_ - Position_;
    }
    size_t Copied = Length < Size ? Length : Size;
    uint8_t *Out = static_cast<uint8_t *>(Buffer);
    for (size_t I = 0; I < Size; I++) {
      Out[I] = I < Copied ? Data_[Position_ + I] : 0;
    }
    Position_ += Length;
    if (Transferred != nullptr) {
      *Transferred = Copied;
    }
    return EFI_SUCCESS;
  }

  EFI_STATUS Send(UINT8 ProtocolId, UINT16 SpecificData, UINTN Size, const VOID *Buffer) override {
    if (Position_ >= Size_) {
      CallsPastTheEnd_++;
      return EFI_DEVICE_ERROR;
    }
    if (FailNextSend_) {
      FailNextSend_ = false;
      return EFI_DEVICE_ERROR;
    }
    return EFI_SUCCESS;
  }

  // A recorded conversation replayed in step: every chunk answered a
  // receive, and nothing was asked after the last.
  bool InStep() const { return Position_ == Size_ && CallsPastTheEnd_ == 0; }

 private:
  const uint8_t *Data_;
  size_t Size_;
  size_t Position_ = 0;
  size_t CallsPastTheEnd_ = 0;
  bool FailNextSend_ = false;
};

// The inverse, for seeds: a recorded conversation spelled as chunks, each
// response without its trailing zeros.
inline void AppendChunk(std::vector<uint8_t> &Out, const uint8_t *Response, size_t Size, bool Failed) {
  if (Failed) {
    Out.push_back(0x80);
    Out.push_back(0x00);
    return;
  }
  while (Size > 0 && Response[Size - 1] == 0) {
    Size--;
  }
  if (Size > kChunkLengthMask) {
    Size = kChunkLengthMask;
  }
  Out.push_back((uint8_t)(Size >> 8));
  Out.push_back((uint8_t)Size);
  Out.insert(Out.end(), Response, Response + Size);
}

}  // namespace testsupport
