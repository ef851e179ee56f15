// The hostile drive's seeds are conversations recorded from the simulated
// drive. Replayed, each must still be answered call for call: a driver that
// now sends differently leaves the seeds out of step and the fuzzer starting
// from noise, so they are recorded anew (record_fuzz_corpus).
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include "tests/fuzz/HostileChunks.h"
#include "tests/support/DriverScenario.h"

namespace {

TEST(FuzzSeedsE2e, RecordedConversations_ReplayedCallForCallAndSound) {
  std::filesystem::path Seeds = std::filesystem::path(__FILE__).parent_path() / ".." / "fuzz" / "corpus" / "HostileDrive";
  size_t Count = 0;
  for (const auto &Entry : std::filesystem::directory_iterator(Seeds)) {
    SCOPED_TRACE(Entry.path().filename().string());
    std::ifstream File(Entry.path(), std::ios::binary);
    std::vector<uint8_t> Input((std::istreambuf_iterator<char>(File)), std::istreambuf_iterator<char>());
    ASSERT_FALSE(Input.empty());
    testsupport::ChunkedResponder Drive(Input.data() + 1, Input.size() - 1);
    testsupport::ScenarioOptions Options;
    Options.Plan = Input[0];
    Options.Responder = &Drive;
    EXPECT_EQ(testsupport::RunScenario(Options), "");
    EXPECT_TRUE(Drive.InStep()) << "the driver no longer has this conversation; record the seeds anew";
    Count++;
  }
  EXPECT_GE(Count, 10u);
}

}  // namespace
