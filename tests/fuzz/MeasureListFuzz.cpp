// MeasureList on any bytes; the first byte is the group's opening token.
#include "comm/ResponseDecoding.h"
#include "tests/fuzz/DecoderFuzzing.h"

// Feeds a copy of the input to MeasureList and checks its contract: a success counts between 2 and
// all available bytes and ends on the closing token, and a failure is either not-found or
// device-error.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
  if (Size < 1) {
    return 0;
  }
  testsupport::PoolGuard Guard("MeasureList");
  testsupport::ExactCopy Group(Data, Size);
  UINT32 Count = 1;
  EFI_STATUS Status = MeasureList(Group.Bytes.get(), Group.Size, Group.Bytes[0], &Count);
  if (Status == EFI_SUCCESS) {
    if (Count < 2 || Count > Group.Size) {
      testsupport::Finding("MeasureList: a group of %u bytes in %zu available", Count, Group.Size);
    }
    // A group opened by 0xF0 must end in 0xF1, one opened by 0xF2 in 0xF3.
    if (Group.Bytes[Count - 1] != (uint8_t)(Group.Bytes[0] + 1)) {
      testsupport::Finding("MeasureList: the group of %u bytes does not end with its closing token", Count);
    }
  } else if (Status != EFI_NOT_FOUND && Status != EFI_DEVICE_ERROR) {
    testsupport::Finding("MeasureList: unexpected status %llx", (unsigned long long)Status);
  }
  return 0;
}
