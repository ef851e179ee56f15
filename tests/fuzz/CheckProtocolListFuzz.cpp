// The supported-protocol list check on any protocol 0 response.
#include "comm/Transport.h"
#include "tests/fuzz/DecoderFuzzing.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
  testsupport::PoolGuard Guard("CheckProtocolList");
  // The list may claim more entries than the input holds; because the block ends exactly at Size,
  // following such a claim becomes a detectable overread.
  testsupport::ExactCopy List(Data, Size);
  EFI_STATUS Status = CheckProtocolList(List.Bytes.get(), List.Size);
  if (Status != EFI_SUCCESS && Status != EFI_UNSUPPORTED) {
    testsupport::Finding("CheckProtocolList: unexpected status %llx", (unsigned long long)Status);
  }
  return 0;
}
