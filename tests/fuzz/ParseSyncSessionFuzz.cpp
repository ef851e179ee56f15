// ParseSyncSession on any received ComPacket.
#include "comm/ResponseDecoding.h"
#include "tests/fuzz/DecoderFuzzing.h"

// Runs ParseSyncSession on the input and checks how it fails: device error is the only failure
// status accepted, and a failed parse must leave both session numbers untouched.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
  testsupport::PoolGuard Guard("ParseSyncSession");
  testsupport::ExactCopy Packet(Data, Size);
  SessionState Session{};
  // Different nonzero markers, so clearing, overwriting or swapping them would show.
  Session.HostSessionNumber = 0x11111111;
  Session.TperSessionNumber = 0x22222222;
  EFI_STATUS Status = ParseSyncSession(Packet.Bytes.get(), Packet.Size, &Session);
  if (Status != EFI_SUCCESS) {
    if (Status != EFI_DEVICE_ERROR) {
      testsupport::Finding("ParseSyncSession: unexpected status %llx", (unsigned long long)Status);
    }
    if (Session.HostSessionNumber != 0x11111111 || Session.TperSessionNumber != 0x22222222) {
      testsupport::Finding("ParseSyncSession: failed but changed the session numbers");
    }
  }
  return 0;
}
