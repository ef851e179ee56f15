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
  // Bit 9 marks an Enterprise drive, and only that.
  UINT16 Defined = Context.SscFeatureCode == kFeatureEnterprise ? 0x020F : 0x000F;
  if ((Word & ~Defined) != 0 || (Defined == 0x020F && (Word & 0x0200) == 0)) {
    testsupport::Finding("StatusWordOf: %04x for SSC %04x", Word, Context.SscFeatureCode);
  }
  (void)CapabilityWordOf(&Context);  // reached for its reads; any value is the drive's
  return 0;
}
