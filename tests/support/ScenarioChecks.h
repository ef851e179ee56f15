// The after-every-scenario checks both benches run, over whatever drives and
// firmware a bench holds. Each failure lists everything it found.
#pragma once

#include <gtest/gtest.h>

#include <initializer_list>
#include <vector>

#include "sim/SimDrive.h"
#include "sim/SimFirmware.h"

namespace bench {

// Drives are named in the messages by their place in the list.
::testing::AssertionResult NoViolationsOn(const std::vector<const sim::SimDrive *> &Drives);
::testing::AssertionResult NoOpenSessionOn(const std::vector<const sim::SimDrive *> &Drives);
::testing::AssertionResult NoRefusedCallIn(const sim::SimFirmware &Firmware);
// Every live pool block is one of Kept.
::testing::AssertionResult NothingAllocatedBut(const sim::SimFirmware &Firmware, const std::vector<const void *> &Kept);
// All messages of the failed checks in one failure.
::testing::AssertionResult AllPass(std::initializer_list<::testing::AssertionResult> Checks);

}  // namespace bench
