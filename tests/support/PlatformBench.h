// The simulated platform (sim/SimPlatform.h) for GoogleTest: its
// end-of-scenario checks as assertions, and each drive's trace printed when
// the test has failed.
//
//   PlatformBench Bench;
//   size_t Drive = Bench.AddRootPortDrive();
//   ASSERT_EQ(Bench.Boot(), EFI_SUCCESS);
//   ASSERT_EQ(Bench.Storage().Attach(Drive), EFI_SUCCESS);
//   ... call Bench.Storage().Security(Drive) ...
//   EXPECT_TRUE(Bench.Clean());
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "sim/SimPlatform.h"
#include "tests/support/CredentialBuffers.h"

namespace testsupport {

class PlatformBench : public sim::SimPlatform {
 public:
  explicit PlatformBench(const sim::PlatformOptions &Options = {}) : sim::SimPlatform(Options) {}
  ~PlatformBench();

  // The end-of-scenario checks, all of them and one by one.
  ::testing::AssertionResult Clean();
  ::testing::AssertionResult NoViolations();
  ::testing::AssertionResult NoOpenSession();
  ::testing::AssertionResult NoRefusedCall();
  ::testing::AssertionResult NoSmmRejection();
  ::testing::AssertionResult NoLeak();
};

// The credential buffers, each length checked against its 32-character slot.
struct Password : PasswordBuffer {
  explicit Password(const std::string &Text);
};
struct PasswordPair : PasswordPairBuffer {
  PasswordPair(const std::string &Current, const std::string &New);
};

// The two words a caller reads, each call expected to succeed; a word the
// call left unwritten keeps its 0xDEAD.. filler.
UINT16 StatusWord(DriveSecurityProtocol *Security);
UINT32 CapabilityWord(DriveSecurityProtocol *Security);

}  // namespace testsupport
