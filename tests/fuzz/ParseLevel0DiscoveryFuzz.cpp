// Level 0 discovery parsing on any response, and the two words derived from
// what it recorded.
#include "drive/Discovery.h"
#include "tests/fuzz/DecoderFuzzing.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
  testsupport::PoolGuard Guard("ParseLevel0Discovery");
  testsupport::ExactCopy Response(Data, Size);
  DriveContext Context{};
  ParseLevel0Discovery(&Context, Response.Bytes.get(), Response.Size);
  UINT16 Word = StatusWordOf(&Context);
  if ((Word & ~0x000Fu) != 0) {
    testsupport::Finding("StatusWordOf: bits %04x outside the four defined", Word);
  }
  (void)CapabilityWordOf(&Context);  // reached for its reads; any value is the drive's
  return 0;
}
