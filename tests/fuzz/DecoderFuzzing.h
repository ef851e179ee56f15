// What the decoder fuzz targets share: one simulated firmware for the whole
// process (the decoders reach the pool and SetMem through the boot
// services), an exact-size copy of the input so that ASan catches any read
// past it, and the checks every decoder run ends with.
#pragma once

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "sim/SimFirmware.h"

namespace testsupport {

inline sim::SimFirmware &Firmware() {
  static sim::SimFirmware *Instance = new sim::SimFirmware();  // lives as long as the process
  return *Instance;
}

[[noreturn]] inline void Finding(const char *Format, ...) {
  va_list Arguments;
  va_start(Arguments, Format);
  std::vfprintf(stderr, Format, Arguments);
  va_end(Arguments);
  std::fputc('\n', stderr);
  std::abort();
}

// The input in a heap block of exactly its size.
struct ExactCopy {
  ExactCopy(const uint8_t *Data, size_t Size) : Bytes(new uint8_t[Size]), Size(Size) {
    if (Data != nullptr && Size != 0) {
      std::memcpy(Bytes.get(), Data, Size);
    } else if (Size != 0) {
      std::memset(Bytes.get(), 0xCC, Size);  // an output: any content, never read before written
    }
  }
  std::unique_ptr<uint8_t[]> Bytes;
  size_t Size;
};

// A decoder leaves the pool as it found it and makes no refused call.
class PoolGuard {
 public:
  explicit PoolGuard(const char *Decoder) : Decoder_(Decoder), Live_(Firmware().LiveAllocationCount()) {}
  ~PoolGuard() {
    if (Firmware().LiveAllocationCount() != Live_) {
      Finding("%s left %zu pool blocks allocated", Decoder_, Firmware().LiveAllocationCount() - Live_);
    }
    if (!Firmware().Errors().empty()) {
      Finding("%s made a refused firmware call: %s", Decoder_, Firmware().Errors().front().c_str());
    }
  }

 private:
  const char *Decoder_;
  size_t Live_;
};

}  // namespace testsupport
