/*
 * Searches pool blocks for registered byte strings and collects a line of text for each match.
 * Blocks arrive by two paths, the firmware's free observer and ScanLive, and both end in
 * ScanBlock. Findings accumulate and are not cleared, so scanning the same live block twice can
 * list it twice.
 */
#include "tests/support/SecretScan.h"

#include <algorithm>
#include <cstdio>

namespace testsupport {

SecretScan::SecretScan(sim::SimFirmware &Firmware) : Firmware_(Firmware) {
  // The observer captures this, so the firmware must outlive the scan, whose destructor unhooks
  // it.
  Firmware_.SetFreeObserver([this](const sim::PoolAllocation &Block, const uint8_t *Bytes) {
    ScanBlock(Block, Bytes, "freed");
  });
}

SecretScan::~SecretScan() { Firmware_.SetFreeObserver(nullptr); }

void SecretScan::AddSecret(const std::string &Name, const std::string &Bytes) {
  // Only blocks scanned after this call are searched for the secret; "abc" is also sought as
  // "cba".
  Secrets_.push_back(Secret{Name, Bytes, std::string(Bytes.rbegin(), Bytes.rend())});
}

void SecretScan::ScanLive(const std::string &When) {
  for (const sim::PoolAllocation &Block : Firmware_.LiveAllocations()) {
    if (Exempt_.count(Block.Address) == 0) {
      ScanBlock(Block, static_cast<const uint8_t *>(Block.Address), "live " + When);
    }
  }
}

void SecretScan::ScanBlock(const sim::PoolAllocation &Block, const uint8_t *Bytes, const std::string &Where) {
  if (Bytes == nullptr) {
    return;
  }
  const char *Begin = reinterpret_cast<const char *>(Bytes);
  const char *End = Begin + Block.Size;
  for (const Secret &S : Secrets_) {
    for (const std::string *Pattern : {&S.Forward, &S.Backward}) {
      // std::search reports an empty pattern as found at the start, which would flag every
      // non-empty block.
      if (Pattern->empty()) {
        continue;
      }
      const char *Hit = std::search(Begin, End, Pattern->begin(), Pattern->end());
      if (Hit != End) {
        char Line[256];
        std::snprintf(Line, sizeof(Line), "%s block of %zu bytes (allocation %llu, type %u) holds the %s%s at %zu",
                      Where.c_str(), Block.Size, (unsigned long long)Block.Sequence, (unsigned)Block.Type,
                      S.Name.c_str(), Pattern == &S.Backward ? " reversed" : "", (size_t)(Hit - Begin));
        Findings_.push_back(Line);
      }
    }
  }
}

std::string SecretScan::Report() const {
  std::string Out;
  for (const std::string &F : Findings_) {
    Out += "  " + F + "\n";
  }
  return Out;
}

}  // namespace testsupport
