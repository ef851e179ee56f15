// The whole driver against one drive: entry point, attach, every
// DriveSecurityProtocol and PsidRevertProtocol operation, EndOfDxe,
// ReadyToBoot and detach, on a fresh simulated firmware. The drive is either
// the simulated drive or a responder that stands in for it (the hostile drive
// of the fuzz target). After every step the run checks what must hold for any
// drive: no refused firmware call, no copy of a password or the PSID in the
// pool, and at the end nothing allocated beyond what the driver keeps.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "sim/SimDrive.h"
#include "sim/TransportTap.h"

namespace testsupport {

// What the operations are called with; the secrets the scan looks for.
extern const char kAdminPassword[];
extern const char kNewAdminPassword[];
extern const char kUserPassword[];
extern const char kPsid[];  // the simulated drive's default PSID

// Plan bits: the record kind, and two variations of the platform.
constexpr uint8_t kPlanKindMask = 0x03;         // 1, 2, 3; 0 is taken as 1
constexpr uint8_t kPlanReadyToBootFirst = 0x04;  // ReadyToBoot before the attach
constexpr uint8_t kPlanNoSmm = 0x08;             // no EFI_SMM_COMMUNICATION_PROTOCOL
// Bits 4-7: the AllocatePool attempt, counted from the attach on, that
// fails (0: none).
constexpr unsigned kPlanFailedAllocationShift = 4;

struct ScenarioOptions {
  uint8_t Plan = 1;
  // Null: the simulated drive of Config answers.
  sim::TransportResponder *Responder = nullptr;
  sim::DriveConfig Config;
  // When given, every transport call of the run.
  std::vector<sim::TransportCallRecord> *Journal = nullptr;
  // When given, each step and the status it returned.
  std::vector<std::pair<std::string, EFI_STATUS>> *Steps = nullptr;
};

// The first broken invariant, or an empty text.
std::string RunScenario(const ScenarioOptions &Options);

}  // namespace testsupport
