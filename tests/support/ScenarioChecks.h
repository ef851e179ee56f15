// The end-of-scenario checks of sim/ScenarioChecks.h as GoogleTest
// assertions.
#pragma once

#include <gtest/gtest.h>

#include <string>

namespace testsupport {

// Success for an empty text of findings, else a failure that lists them.
::testing::AssertionResult AsAssertion(const std::string &Findings);

}  // namespace testsupport
