// DecodeAtom on any bytes. Input: a capacity byte (0xFF: no destination, a
// size query), then the atom.
#include "comm/ResponseDecoding.h"
#include "tests/fuzz/DecoderFuzzing.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
  if (Size < 1) {
    return 0;
  }
  testsupport::PoolGuard Guard("DecodeAtom");
  // Since 0xFF is taken for the query, real capacities run from 0 to 254. An input of just this
  // one byte decodes an empty source.
  bool Query = Data[0] == 0xFF;
  UINT32 Given = Query ? 0 : Data[0];
  testsupport::ExactCopy Source(Data + 1, Size - 1);
  testsupport::ExactCopy Destination(nullptr, Given);
  UINT32 Capacity = Given;
  UINT32 Length = 0xDEAD;
  UINT8 HeaderSize = 0xEE;
  EFI_STATUS Status = DecodeAtom(Source.Bytes.get(), Source.Size, Query ? nullptr : Destination.Bytes.get(), &Capacity,
                                 &Length, &HeaderSize);
  if (Status == EFI_SUCCESS) {
    // Widening before the addition keeps a huge Length from wrapping where UINTN has 64 bits: in
    // 32 bits, 4 + 0xFFFFFFFE would be 2 and pass.
    if ((UINTN)HeaderSize + Length > Source.Size) {
      testsupport::Finding("DecodeAtom: header %u + length %u beyond the %zu bytes available", HeaderSize, Length,
                    Source.Size);
    }
    if (!Query && Length > Given) {
      testsupport::Finding("DecodeAtom: delivered %u bytes into a capacity of %u", Length, Given);
    }
  } else if (Status == EFI_BUFFER_TOO_SMALL) {
    // A caller retries with the capacity written back, so a value no larger than Given would only
    // fail again. A size query is exempt from this check.
    if (Capacity <= Given && !Query) {
      testsupport::Finding("DecodeAtom: too small, yet the capacity asked for (%u) is not larger than %u", Capacity, Given);
    }
  } else if (Status != EFI_DEVICE_ERROR) {
    testsupport::Finding("DecodeAtom: unexpected status %llx", (unsigned long long)Status);
  }
  return 0;
}
