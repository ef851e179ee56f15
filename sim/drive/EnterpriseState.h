// Pieces of the Enterprise SSC personality's Locking SP: its authorities
// and bands. The Admin SP's SID and PSID rows are shared with the other
// personalities.
#pragma once

#include <stdint.h>

namespace sim {

// Locking_GlobalRange (band 0) and Band1..Band3, each with its BandMaster.
constexpr uint32_t kEnterpriseBands = 4;
constexpr uint32_t kEnterpriseMaxLockOnReset = 4;

// Authorities of the Enterprise Locking SP, in the session's authority
// fields; apart from the Admin SP's slots.
enum EnterpriseAuthority : uint8_t {
  kEntAnybody = 0x40,
  kEntBandMasters,  // class
  kEntEraseMaster,
  kEntBandMaster0 = 0x50,  // BandMaster n is kEntBandMaster0 + n
};

struct EnterpriseBand {
  uint64_t RangeStart, RangeLength;
  bool ReadLockEnabled, WriteLockEnabled, ReadLocked, WriteLocked;
  uint8_t LockOnReset[kEnterpriseMaxLockOnReset];
  uint8_t LockOnResetCount;
};

}  // namespace sim
