// Every public operation with its k-th AllocatePool failed, for every k the
// operation reaches, on every record kind and security subsystem class.
#include <gtest/gtest.h>

#include "tests/robustness/SweepCatalog.h"

namespace {

using robust::Operations;
using robust::Outcome;
using robust::Platform;
using robust::Sound;
using robust::SweepCase;

class AllocationSweepE2e : public ::testing::TestWithParam<SweepCase> {};

// Runs the operation once unhindered to learn its status, outcome and number of allocations, then
// repeats it on a new platform for each K. A failure status is accepted as it is; success must
// match the unhindered outcome, since an operation may get by without one allocation.
TEST_P(AllocationSweepE2e, KthAllocationFails_FailureReportedOrWorkDoneNothingLeaked) {
  const auto &[OperationIndex, Kind, Ssc] = GetParam();
  const robust::Operation &Op = Operations()[OperationIndex];

  // The operation unhindered: its result, what it leaves, how far it allocates.
  EFI_STATUS CleanStatus;
  uint64_t Attempts;
  std::string Expected;
  {
    // The inner scope destroys this platform before the loop builds its own.
    Platform Clean(Kind, Ssc, Op.From);
    ASSERT_TRUE(Clean.Ready);
    // Only the difference counts, so allocations made while setting up the platform are left out
    // of K's range.
    uint64_t Before = Clean.Bench.Firmware().AllocationAttempts();
    std::string Output;
    CleanStatus = Op.Run(Clean, &Output);
    Attempts = Clean.Bench.Firmware().AllocationAttempts() - Before;
    Expected = Outcome(Clean, Output, !Op.EraseUnpromised);
    ASSERT_TRUE(Sound(Clean, "unhindered"));
  }

  for (uint64_t K = 1; K <= Attempts; K++) {
    SCOPED_TRACE("allocation " + std::to_string(K) + " of " + std::to_string(Attempts) + " failed");
    Platform P(Kind, Ssc, Op.From);
    ASSERT_TRUE(P.Ready);
    P.Bench.Firmware().FailAllocationAttempt(K);
    std::string FaultedOutput;
    EFI_STATUS Status = Op.Run(P, &FaultedOutput);
    // Disarmed so that a failure not yet used up cannot strike the checks that follow.
    P.Bench.Firmware().FailAllocationAttempt(0);
    if (Status == EFI_SUCCESS) {
      EXPECT_EQ(CleanStatus, EFI_SUCCESS) << "success reported for an operation that fails unhindered";
      EXPECT_EQ(Outcome(P, FaultedOutput, !Op.EraseUnpromised), Expected) << "success reported for work not done";
    }
    EXPECT_TRUE(Sound(P, "after the operation"));
    EXPECT_TRUE(P.Bench.NoOpenSession());
    // The second drive is tried only where the starting state is a booted one.
    if (Op.From != robust::Start::Unbooted) {
      EXPECT_TRUE(P.BystanderServed());
      EXPECT_TRUE(Sound(P, "after the second drive"));
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Sweep, AllocationSweepE2e, robust::AllSweepCases(), robust::SweepCaseName);

}  // namespace
