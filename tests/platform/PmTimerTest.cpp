// PmTimerStall on the virtual PM timer. With a step of one tick per read a
// slice of L ticks costs exactly L + 2 reads: the read that sets the target,
// then reads until the counter has passed it.
#include "platform/PmTimer.h"

#include <gtest/gtest.h>

#include <cstdint>

#include "platform/PortIo.h"
#include "sim/SimFirmware.h"
#include "sim/SimPmTimer.h"

namespace {

class PmTimerTest : public ::testing::Test {
 protected:
  // The counts below mean something only if the port the core reads is the
  // virtual timer.
  void SetUp() override {
    sim::SimPmTimer::SetCounter(0xABCDEF);
    ASSERT_EQ(IoRead32(kPmTimerPort), 0xABCDEFu);
    sim::SimPmTimer::Reset();
  }
  void TearDown() override { EXPECT_TRUE(sim::SimPmTimer::Errors().empty()) << "read a port other than the timer"; }
  sim::SimFirmware Firmware_;  // resets the virtual timer
};

struct SliceCase {
  const char *Name;
  uint32_t Ticks;
  uint64_t Reads;  // sum over the slices of (length + 2)
};

constexpr uint32_t kSlice = 1u << 22;

const SliceCase kSliceCases[] = {
    {"OneTick", 1, 3},
    {"PollInterval", 357954, 357956},
    // A first slice of 1 tick, then one of 4194304.
    {"SliceAndOne", kSlice + 1, (1 + 2) + (kSlice + 2)},
    // An empty first slice still waits for the counter to move on.
    {"ExactlyOneSlice", kSlice, (0 + 2) + (kSlice + 2)},
    {"TwoSlicesAndOne", 2 * kSlice + 1, (1 + 2) + 2 * (kSlice + 2)},
};

class PmTimerSlices : public PmTimerTest, public ::testing::WithParamInterface<SliceCase> {};

TEST_P(PmTimerSlices, PmTimerStall_Table_WaitsInSlicesOfAtMost2To22) {
  const SliceCase &Case = GetParam();
  sim::SimPmTimer::SetStep(1);
  PmTimerStall(Case.Ticks);
  EXPECT_EQ(sim::SimPmTimer::ReadCount(), Case.Reads);
  EXPECT_EQ(sim::SimPmTimer::ElapsedTicks(), Case.Reads);
  EXPECT_EQ(sim::SimPmTimer::StallCount(), 1u);
  // A pause between every two reads of a slice, none after its last.
  EXPECT_EQ(sim::SimPmTimer::PauseCount(), Case.Reads - 2 * (1 + Case.Ticks / kSlice));
}

INSTANTIATE_TEST_SUITE_P(Slices, PmTimerSlices, ::testing::ValuesIn(kSliceCases),
                         [](const ::testing::TestParamInfo<SliceCase> &Info) { return std::string(Info.param.Name); });

TEST_F(PmTimerTest, PmTimerStall_CounterWrapsDuringSlice_WaitsTheTicksOnly) {
  sim::SimPmTimer::SetStep(1);
  sim::SimPmTimer::SetCounter(0xFFFF00);
  PmTimerStall(0x200);
  EXPECT_EQ(sim::SimPmTimer::ElapsedTicks(), 0x202u);
  EXPECT_EQ(sim::SimPmTimer::Counter(), 0x000102u);
}

TEST_F(PmTimerTest, PmTimerStall_FullSliceFromTopOfCounter_WaitsTheWholeSlice) {
  sim::SimPmTimer::SetStep(1000);
  sim::SimPmTimer::SetCounter(0xFFFFFF);
  PmTimerStall(kSlice);
  EXPECT_GE(sim::SimPmTimer::ElapsedTicks(), (uint64_t)kSlice);
  EXPECT_LE(sim::SimPmTimer::ElapsedTicks(), (uint64_t)kSlice + 4 * 1000);
}

TEST_F(PmTimerTest, PmTimerStall_LongestWait_NeitherShortNorEndless) {
  // Four thousand million ticks (20 minutes) in 1024 slices, each late by at
  // most two reads. One slice of that length would end at once.
  constexpr uint32_t kStep = 4093;
  sim::SimPmTimer::SetStep(kStep);
  sim::SimPmTimer::SetCounter(0x123456);
  PmTimerStall(0xFFFFFFFF);
  EXPECT_GE(sim::SimPmTimer::ElapsedTicks(), 0xFFFFFFFFull);
  EXPECT_LE(sim::SimPmTimer::ElapsedTicks(), 0xFFFFFFFFull + 1024ull * 2 * kStep);
}

}  // namespace
