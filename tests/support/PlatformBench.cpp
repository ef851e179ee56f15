/*
 * Turns the simulated platform's textual end-of-scenario reports into GoogleTest assertions, and
 * adds length-checked credential buffers and readers for the two protocol words. The helpers use
 * EXPECT, so a failure is recorded and the test carries on.
 */
#include "tests/support/PlatformBench.h"

#include <iostream>

#include "tests/support/ScenarioChecks.h"

namespace testsupport {

// Runs before the base class is destroyed, so the traces are still there to print.
PlatformBench::~PlatformBench() {
  if (::testing::Test::HasFailure()) {
    std::cout << Traces();
  }
}

::testing::AssertionResult PlatformBench::NoViolations() { return AsAssertion(Violations()); }
::testing::AssertionResult PlatformBench::NoOpenSession() { return AsAssertion(OpenSessions()); }
::testing::AssertionResult PlatformBench::NoRefusedCall() { return AsAssertion(RefusedCalls()); }
::testing::AssertionResult PlatformBench::NoSmmRejection() { return AsAssertion(SmmRejections()); }
::testing::AssertionResult PlatformBench::NoLeak() { return AsAssertion(Leaks()); }
::testing::AssertionResult PlatformBench::Clean() { return AsAssertion(Problems()); }

// The base has already cut the text at 32 characters; this makes an overlong one fail instead of
// passing unnoticed.
Password::Password(const std::string &Text) : PasswordBuffer(Text) { EXPECT_LE(Text.size(), 32u); }

PasswordPair::PasswordPair(const std::string &Current, const std::string &New) : PasswordPairBuffer(Current, New) {
  EXPECT_LE(Current.size(), 32u);
  EXPECT_LE(New.size(), 32u);
}

UINT16 StatusWord(DriveSecurityProtocol *Security) {
  UINT16 Word = 0xDEAD;
  EXPECT_EQ(Security->GetStatus(Security, &Word), EFI_SUCCESS);
  return Word;
}

UINT32 CapabilityWord(DriveSecurityProtocol *Security) {
  UINT32 Word = 0xDEADBEEF;
  EXPECT_EQ(Security->GetCapabilities(Security, &Word), EFI_SUCCESS);
  return Word;
}

}  // namespace testsupport
