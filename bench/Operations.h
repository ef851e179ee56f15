// The operations the costs are measured for: each brings a fresh platform's
// drive 0 to the state it needs, runs one call of the driver, and says how
// to tell on the simulated drive that the call had its effect. Beside each,
// the fewest IF-SEND and IF-RECV that the TCG protocol needs for the same
// result, and why.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "bench/BenchPlatform.h"

namespace perf {

struct CommandFloor {
  unsigned Sends;
  unsigned Receives;
  const char *Why;  // how the floor is reached
  const char *Extra;  // what the driver's own sequence adds; empty when nothing
};

struct Operation {
  const char *Name;
  sim::DriveConfig Config;
  // Driver calls before the measured one; false (with What) when one fails.
  std::function<bool(BenchPlatform &, std::string &What)> Prepare;
  std::function<EFI_STATUS(BenchPlatform &)> Run;
  // After Run: the effect on the drive, false (with What) when it is missing.
  std::function<bool(BenchPlatform &, std::string &What)> Effect;
  // Puts back what Run installed, for an operation run again and again
  // (attach: detach); may be empty.
  std::function<void(BenchPlatform &)> Undo;
  CommandFloor Floor;
};

const std::vector<Operation> &Operations();
const Operation *FindOperation(const std::string &Name);

// The passwords the operations use.
const char *AdminPassword();
const char *NewAdminPassword();
const char *UserPassword();
const char *NewUserPassword();

// The C_PIN bytes drive 0 holds for a password set through the driver (every
// credential reaches the drive reversed), and for its MSID; whether an
// authority's PIN is those bytes.
std::vector<uint8_t> HeldPin(const char *Password);
std::vector<uint8_t> MsidPin(BenchPlatform &P);
bool PinIs(BenchPlatform &P, sim::Authority Authority, const std::vector<uint8_t> &Pin);

// Shared steps, also used by the boot-time table.
bool AttachDrive(BenchPlatform &P, std::string &What);
bool ProvisionDrive(BenchPlatform &P, std::string &What);
bool EnableUser(BenchPlatform &P, std::string &What);
bool UnlockAsAdmin(BenchPlatform &P, std::string &What);

}  // namespace perf
