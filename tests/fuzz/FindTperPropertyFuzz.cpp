// FindTperProperty on any received ComPacket. Input: a byte choosing the
// name looked for, then the ComPacket.
#include <string>

#include "comm/ResponseDecoding.h"
#include "tests/fuzz/DecoderFuzzing.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
  if (Size < 1) {
    return 0;
  }
  static const std::string kLongest(255, 'N');  // the longest name that leaves room for its terminator
  const CHAR8 *Names[] = {"MaxComPacketSize", "MaxPacketSize", "", kLongest.c_str()};
  testsupport::PoolGuard Guard("FindTperProperty");
  testsupport::ExactCopy Packet(Data + 1, Size - 1);
  UINT32 Value = 0;
  EFI_STATUS Status = FindTperProperty(Packet.Bytes.get(), Packet.Size, Names[Data[0] % 4], &Value);
  if (Status != EFI_SUCCESS && Status != EFI_NOT_FOUND && Status != EFI_BUFFER_TOO_SMALL &&
      Status != EFI_DEVICE_ERROR) {
    testsupport::Finding("FindTperProperty: unexpected status %llx", (unsigned long long)Status);
  }
  return 0;
}
