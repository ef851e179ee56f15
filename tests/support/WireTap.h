// A storage security command interface that sits between the driver and a
// drive: it keeps a copy of every payload sent and may rewrite answers on
// their way back. Point a record's interface at &Tap.Interface.
#pragma once

#include <functional>
#include <vector>

#include "platform/StorageSecurityCommand.h"

namespace bench {

struct WireTap {
  EFI_STORAGE_SECURITY_COMMAND_PROTOCOL Interface;  // first: This is the tap
  EFI_STORAGE_SECURITY_COMMAND_PROTOCOL *Drive;
  std::vector<std::vector<uint8_t>> Sent;  // every SendData payload, in order
  // Called after each successful ReceiveData with the buffer, its size, the
  // transfer size and the last payload sent.
  std::function<void(UINT8 *, UINTN, UINTN *, const std::vector<uint8_t> &)> OnReceive;

  explicit WireTap(EFI_STORAGE_SECURITY_COMMAND_PROTOCOL *Target);
  WireTap(const WireTap &) = delete;
  WireTap &operator=(const WireTap &) = delete;

  // The token stream of the Nth payload sent: its SubPacket payload.
  std::vector<uint8_t> SentTokens(size_t N) const;
};

}  // namespace bench
