/*
 * Runs the drive layer on a simulated platform that has no SMM handler, reaching each drive
 * through the storage driver's record of it. Drives are addressed by index, which Checked tests
 * before the storage is touched. Construction takes two baselines: the live pool blocks, which
 * Leaks later exempts, and the count of test results, from which the destructor decides whether to
 * print the traces.
 */
#include "tests/support/DriveBench.h"

#include <algorithm>
#include <cstdio>
#include <iostream>

#include "drive/BringUp.h"
#include "sim/ScenarioChecks.h"
#include "tests/support/ScenarioChecks.h"

namespace testsupport {

namespace {

const ::testing::TestResult *CurrentResult() {
  // Null outside a running test; the bench then does no failure bookkeeping.
  const ::testing::TestInfo *Info = ::testing::UnitTest::GetInstance()->current_test_info();
  return Info != nullptr ? Info->result() : nullptr;
}

}  // namespace

namespace {

sim::PlatformOptions WithoutSmm() {
  sim::PlatformOptions Options;
  Options.Smm = sim::SmmHandler::None;
  return Options;
}

}  // namespace

DriveBench::DriveBench() : Platform_(WithoutSmm()) {
  TakeAllocationSnapshot();
  if (const ::testing::TestResult *Result = CurrentResult()) {
    // Results the test already holds are skipped at destruction: with 3 recorded here, only parts
    // from index 3 on can trigger the trace.
    FirstResultPart_ = Result->total_part_count();
  }
}

DriveBench::DriveBench(const sim::DriveConfig &Config, UINT32 Kind) : DriveBench() { AddDrive(Config, Kind); }

DriveBench::~DriveBench() {
  // Only the failures seen while this bench lived: a loop of benches in one
  // test prints the trace of the one that failed.
  if (const ::testing::TestResult *Result = CurrentResult()) {
    for (int I = FirstResultPart_; I < Result->total_part_count(); I++) {
      if (Result->GetTestPartResult(I).failed()) {
        std::cout << Traces();
        break;
      }
    }
  }
}

size_t DriveBench::AddDrive(const sim::DriveConfig &Config, UINT32 Kind) {
  switch (Kind) {
    case kDeviceKindPort:
      return Platform_.AddRootPortDrive(Config);
    case kDeviceKindController:
      return Platform_.AddControllerDrive(0, Config);
    case kDeviceKindDirect:
      return Platform_.AddDirectDrive(Config);
    default:
      ADD_FAILURE() << "the bench builds records of kind 1, 2 and 3 only, not " << Kind;
      // Abort, since there is no index to return for a record that was never built.
      std::abort();
  }
}

size_t DriveBench::Checked(size_t Index) const {
  // The cast is needed because Storage() is non-const while this method is const; only the count
  // is read. With two drives, indexes 0 and 1 pass and 2 aborts.
  if (Index >= const_cast<DriveBench *>(this)->Storage().Count()) {
    std::cerr << "DriveBench: no drive " << Index << "\n";
    std::abort();
  }
  return Index;
}

sim::SimDrive &DriveBench::Drive(size_t Index) { return *Storage().Drive(Checked(Index)); }
UINT32 DriveBench::Kind(size_t Index) const { return const_cast<DriveBench *>(this)->Storage().Kind(Checked(Index)); }
StorageDeviceRecord *DriveBench::Record(size_t Index) { return Storage().Record(Checked(Index)); }

PortDeviceRecord &DriveBench::PortRecord(size_t Index) {
  EXPECT_EQ(Kind(Index), (UINT32)kDeviceKindPort);
  return *reinterpret_cast<PortDeviceRecord *>(Record(Index));
}

DirectDeviceRecord &DriveBench::DirectRecord(size_t Index) {
  EXPECT_EQ(Kind(Index), (UINT32)kDeviceKindDirect);
  return *reinterpret_cast<DirectDeviceRecord *>(Record(Index));
}

EFI_STATUS DriveBench::BringUp(size_t Index) { return BringUpDrive(Record(Index), Kind(Index)); }

DriveContext *DriveBench::Context(size_t Index) {
  DriveContext **Slot = RecordContextSlot(Record(Index), Kind(Index));
  // A record without a slot and a slot not yet filled both come back as null.
  return Slot != nullptr ? *Slot : nullptr;
}

void DriveBench::PowerCycle(size_t Index) { Drive(Index).PowerCycle(); }

void DriveBench::TakeAllocationSnapshot() {
  // Replaces the earlier baseline instead of adding to it, so blocks freed since then drop out.
  Snapshot_.clear();
  for (const sim::PoolAllocation &A : Firmware().LiveAllocations()) {
    Snapshot_.push_back(A.Address);
  }
}

::testing::AssertionResult DriveBench::NoViolations() { return AsAssertion(Platform_.Violations()); }
::testing::AssertionResult DriveBench::NoOpenSession() { return AsAssertion(Platform_.OpenSessions()); }
::testing::AssertionResult DriveBench::NoRefusedCall() { return AsAssertion(Platform_.RefusedCalls()); }

std::string DriveBench::Leaks() {
  std::vector<const void *> Kept = sim::DriverKeptAllocations(&Storage());
  // Two exemptions add up: what the driver keeps by design and what was live at the snapshot.
  Kept.insert(Kept.end(), Snapshot_.begin(), Snapshot_.end());
  return sim::AllocatedBeyond(Firmware(), Kept);
}

::testing::AssertionResult DriveBench::NoLeak() { return AsAssertion(Leaks()); }

::testing::AssertionResult DriveBench::Clean() {
  // The four texts are joined so that one assertion covers them together.
  return AsAssertion(Platform_.Violations() + Platform_.OpenSessions() + Platform_.RefusedCalls() + Leaks());
}

}  // namespace testsupport
