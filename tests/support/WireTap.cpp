/*
 * Forwards each storage security call to the real drive while recording what is sent. Callers
 * reach TapSend and TapReceive through the function pointers in Interface, and both recover the
 * tap from This. SentTokens later cuts the token stream out of a recorded payload.
 */
#include "tests/support/WireTap.h"

#include "platform/ByteOrder.h"

namespace bench {

namespace {

EFI_STATUS EFIAPI TapSend(EFI_STORAGE_SECURITY_COMMAND_PROTOCOL *This, UINT32 MediaId, UINT64 Timeout,
                          UINT8 ProtocolId, UINT16 SpecificData, UINTN Size, VOID *Buffer) {
  WireTap *Tap = (WireTap *)This;
  const UINT8 *Bytes = (const UINT8 *)Buffer;
  // Recorded before forwarding, so a send that the drive fails is kept too.
  Tap->Sent.emplace_back(Bytes, Bytes + Size);
  return Tap->Drive->SendData(Tap->Drive, MediaId, Timeout, ProtocolId, SpecificData, Size, Buffer);
}

EFI_STATUS EFIAPI TapReceive(EFI_STORAGE_SECURITY_COMMAND_PROTOCOL *This, UINT32 MediaId, UINT64 Timeout,
                             UINT8 ProtocolId, UINT16 SpecificData, UINTN Size, VOID *Buffer, UINTN *Transferred) {
  WireTap *Tap = (WireTap *)This;
  EFI_STATUS Status =
      Tap->Drive->ReceiveData(Tap->Drive, MediaId, Timeout, ProtocolId, SpecificData, Size, Buffer, Transferred);
  // The hook may change the buffer and the transfer size; a failed receive bypasses it.
  if (!EFI_ERROR(Status) && Tap->OnReceive) {
    static const std::vector<uint8_t> kNothingSent;
    Tap->OnReceive((UINT8 *)Buffer, Size, Transferred, Tap->Sent.empty() ? kNothingSent : Tap->Sent.back());
  }
  return Status;
}

}  // namespace

WireTap::WireTap(EFI_STORAGE_SECURITY_COMMAND_PROTOCOL *Target) : Interface{&TapReceive, &TapSend}, Drive(Target) {}

std::vector<uint8_t> WireTap::SentTokens(size_t N) const {
  if (N >= Sent.size() || Sent[N].size() < 56) {
    return {};
  }
  const std::vector<uint8_t> &Packet = Sent[N];
  uint32_t Length = ReadBe32(&Packet[52]);
  // Compared by subtraction, which cannot wrap since the packet has at least 56 bytes. A length of
  // 38 yields bytes 56 to 93.
  if (Length > Packet.size() - 56) {
    return {};
  }
  return std::vector<uint8_t>(Packet.begin() + 56, Packet.begin() + 56 + Length);
}

}  // namespace bench
