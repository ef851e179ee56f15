// The two checks every received ComPacket goes through: the method status
// and the drive's own CloseSession.
#include "comm/Transport.h"
#include "tests/fuzz/DecoderFuzzing.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
  testsupport::PoolGuard Guard("CheckMethodStatus");
  testsupport::ExactCopy Packet(Data, Size);
  // The preset 0xA5 shows whether the status was written. On success it may be untouched or 0; any
  // other value means a failed method was passed off as a success.
  UINT8 MethodStatus = 0xA5;
  EFI_STATUS Status = CheckMethodStatus(Packet.Bytes.get(), Packet.Size, &MethodStatus);
  if (Status != EFI_SUCCESS && Status != EFI_DEVICE_ERROR) {
    testsupport::Finding("CheckMethodStatus: unexpected status %llx", (unsigned long long)Status);
  }
  if (Status == EFI_SUCCESS && MethodStatus != 0xA5 && MethodStatus != 0) {
    testsupport::Finding("CheckMethodStatus: success with method status %02x", MethodStatus);
  }
  // This runs on the same bytes whatever the first check returned, and EFI_NOT_FOUND is an
  // accepted answer here but not there.
  EFI_STATUS Closed = IsTperCloseSession(Packet.Bytes.get(), Packet.Size);
  if (Closed != EFI_SUCCESS && Closed != EFI_NOT_FOUND && Closed != EFI_DEVICE_ERROR) {
    testsupport::Finding("IsTperCloseSession: unexpected status %llx", (unsigned long long)Closed);
  }
  return 0;
}
