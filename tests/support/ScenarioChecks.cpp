#include "tests/support/ScenarioChecks.h"

#include <algorithm>
#include <cstdio>
#include <string>

namespace bench {

::testing::AssertionResult NoViolationsOn(const std::vector<const sim::SimDrive *> &Drives) {
  std::string Found;
  for (size_t I = 0; I < Drives.size(); I++) {
    for (const std::string &V : Drives[I]->Violations()) {
      Found += "  drive " + std::to_string(I) + ": " + V + "\n";
    }
  }
  if (Found.empty()) {
    return ::testing::AssertionSuccess();
  }
  return ::testing::AssertionFailure() << "protocol violations:\n" << Found;
}

::testing::AssertionResult NoOpenSessionOn(const std::vector<const sim::SimDrive *> &Drives) {
  std::string Found;
  for (size_t I = 0; I < Drives.size(); I++) {
    if (size_t Open = Drives[I]->OpenSessionCount()) {
      Found += "  drive " + std::to_string(I) + ": " + std::to_string(Open) + " session(s) open\n";
    }
  }
  if (Found.empty()) {
    return ::testing::AssertionSuccess();
  }
  return ::testing::AssertionFailure() << "sessions left open:\n" << Found;
}

::testing::AssertionResult NoRefusedCallIn(const sim::SimFirmware &Firmware) {
  if (Firmware.Errors().empty()) {
    return ::testing::AssertionSuccess();
  }
  ::testing::AssertionResult Result = ::testing::AssertionFailure();
  Result << "refused firmware calls:\n";
  for (const std::string &E : Firmware.Errors()) {
    Result << "  " << E << "\n";
  }
  return Result;
}

::testing::AssertionResult NothingAllocatedBut(const sim::SimFirmware &Firmware, const std::vector<const void *> &Kept) {
  std::string Found;
  for (const sim::PoolAllocation &A : Firmware.LiveAllocations()) {
    if (std::find(Kept.begin(), Kept.end(), A.Address) == Kept.end()) {
      char Line[112];
      std::snprintf(Line, sizeof(Line), "  %zu bytes at %p (allocation %llu, type %u)\n", A.Size, A.Address,
                    (unsigned long long)A.Sequence, (unsigned)A.Type);
      Found += Line;
    }
  }
  if (Found.empty()) {
    return ::testing::AssertionSuccess();
  }
  return ::testing::AssertionFailure() << "still allocated:\n" << Found;
}

::testing::AssertionResult AllPass(std::initializer_list<::testing::AssertionResult> Checks) {
  std::string Failures;
  for (const ::testing::AssertionResult &R : Checks) {
    if (!R) {
      Failures += R.message();
    }
  }
  if (Failures.empty()) {
    return ::testing::AssertionSuccess();
  }
  return ::testing::AssertionFailure() << Failures;
}

}  // namespace bench
