/*
 * Turns a text of findings into a GoogleTest result, failing with that text.
 */
#include "tests/support/ScenarioChecks.h"

namespace testsupport {

::testing::AssertionResult AsAssertion(const std::string &Findings) {
  if (Findings.empty()) {
    return ::testing::AssertionSuccess();
  }
  return ::testing::AssertionFailure() << Findings;
}

}  // namespace testsupport
