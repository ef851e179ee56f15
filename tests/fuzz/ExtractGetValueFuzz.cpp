// ExtractGetValue on any received ComPacket. Input: the requested column,
// the output capacity (big-endian 16 bits, at most 1024), a flags byte (bit
// 0: no output buffer), then the ComPacket.
#include "comm/ResponseDecoding.h"
#include "records/DriveContext.h"
#include "tests/fuzz/DecoderFuzzing.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
  if (Size < 4) {
    return 0;
  }
  testsupport::PoolGuard Guard("ExtractGetValue");
  GetRequest Request{};
  Request.StartColumn = Data[0];
  Request.EndColumn = Data[0];
  UINT32 Given = ((UINT32)Data[1] << 8 | Data[2]) % 1025;
  bool NoOutput = (Data[3] & 1) != 0;
  testsupport::ExactCopy Packet(Data + 4, Size - 4);
  testsupport::ExactCopy Output(nullptr, Given);
  DriveContext Context{};
  UINT32 ValueSize = Given;
  EFI_STATUS Status = ExtractGetValue(&Context, Packet.Bytes.get(), Packet.Size, &Request, &ValueSize,
                                      NoOutput ? nullptr : Output.Bytes.get());
  if (Status == EFI_SUCCESS && !NoOutput && ValueSize > Given) {
    testsupport::Finding("ExtractGetValue: reports %u bytes delivered into %u", ValueSize, Given);
  }
  if (Status != EFI_SUCCESS && Status != EFI_BUFFER_TOO_SMALL && Status != EFI_DEVICE_ERROR &&
      Status != EFI_NOT_FOUND) {
    testsupport::Finding("ExtractGetValue: unexpected status %llx", (unsigned long long)Status);
  }
  return 0;
}
