// The whole driver against one drive: entry point, attach, every
// DriveSecurityProtocol and PsidRevertProtocol operation, EndOfDxe,
// ReadyToBoot and detach, on a fresh simulated firmware. The drive is either
// the simulated drive or a responder that stands in for it (the hostile drive
// of the fuzz target). After every step the run checks what must hold for any
// drive: no refused firmware call, no copy of a password or the PSID in the
// pool, and at the end nothing allocated beyond what the driver keeps.
#pragma once

#include <cstdint>
#include <functional>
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
// ReadyToBoot before the attach the operations run on: the drive is
// attached (which creates the driver's ReadyToBoot event) and detached
// first, and attached again after ReadyToBoot.
constexpr uint8_t kPlanReadyToBootFirst = 0x04;
constexpr uint8_t kPlanNoSmm = 0x08;             // no EFI_SMM_COMMUNICATION_PROTOCOL
// Bits 4-7: the AllocatePool attempt, counted from the attach on, that
// fails (0: none).
constexpr unsigned kPlanFailedAllocationShift = 4;

// The caller's side, 16 bits; 0 is the fixed sequence with the passwords
// above. Bits 0-2: the form one credential takes (kForm*); bits 3-4: which
// credential (kCredential*); bits 5-7: a pattern XORed into every flags
// argument (kFlagPatterns); bits 8-11: 0 keeps the order of the operations,
// any other value shuffles them by it; bit 12: the second topology of the
// record kind; bit 13: the operations run twice.
enum CallerForm : uint8_t { kFormAsGiven, kFormEmpty, kForm32, kForm33, kFormUnterminated };
enum CallerCredential : uint8_t { kCredentialAdmin, kCredentialNewAdmin, kCredentialUser, kCredentialPsid };
constexpr unsigned kCallerCredentialShift = 3;
constexpr unsigned kCallerFlagsShift = 5;
constexpr unsigned kCallerOrderShift = 8;
constexpr uint16_t kCallerSecondTopology = 0x1000;
constexpr uint16_t kCallerTwice = 0x2000;
constexpr uint16_t kFlagPatterns[8] = {0, 0x0001, 0x0002, 0x0003, 0x0100, 0xFFFC, 0xFFFF, 0x8000};
constexpr uint16_t Caller(CallerForm Form, CallerCredential Which) {
  return (uint16_t)(Form | (Which << kCallerCredentialShift));
}

// The platform's side, 8 bits; 0 is a platform that does as asked.
constexpr uint8_t kPlatformSmmRefusesRecords = 0x01;   // the SMM handler refuses every drive record
constexpr uint8_t kPlatformSmmShrinksCommSize = 0x02;  // and returns every message's CommSize as 1
constexpr uint8_t kPlatformDriveExcluded = 0x04;       // the drive handle carries the exclusion marker
constexpr uint8_t kPlatformAttachedTwice = 0x08;       // the storage driver attaches the drive twice
constexpr uint8_t kPlatformUnlocksAfterReadyToBoot = 0x10;  // Unlock and GetStatus after ReadyToBoot

struct ScenarioOptions {
  uint8_t Plan = 1;
  uint16_t Caller = 0;
  uint8_t Platform = 0;
  // When given, called on the simulated drive before the run (seeds of a
  // drive set up in a way no operation of the run sets it up).
  std::function<void(sim::SimDrive &)> PrepareDrive;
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

// A hostile-drive input begins with the plan byte, the caller's two bytes
// (low byte first) and the platform byte; the drive's chunks follow.
// Returns the bytes taken.
constexpr size_t kInputHeadSize = 4;
size_t TakeInputHead(const uint8_t *Data, size_t Size, ScenarioOptions *Options);

}  // namespace testsupport
