// ReadAuthenticateResult on any received ComPacket: it reads nothing outside
// the SubPacket, and only a well-formed TRUE grants.
#include "comm/ResponseDecoding.h"
#include "tests/fuzz/DecoderFuzzing.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
  testsupport::PoolGuard Guard("ReadAuthenticateResult");
  testsupport::ExactCopy Packet(Data, Size);
  BOOLEAN Granted = TRUE;
  EFI_STATUS Status = ReadAuthenticateResult(Packet.Bytes.get(), Packet.Size, &Granted);
  if (Status != EFI_SUCCESS && Status != EFI_DEVICE_ERROR) {
    testsupport::Finding("ReadAuthenticateResult: unexpected status %llx", (unsigned long long)Status);
  }
  if (Granted && (Status != EFI_SUCCESS || Size < 59 || Data[56] != 0xF0)) {
    testsupport::Finding("ReadAuthenticateResult: granted without a result list");
  }
  return 0;
}
