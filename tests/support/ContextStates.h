// The values a DriveContext's cached answers take, as firmware reading the
// context sees them: written out here so that a changed value in the driver
// shows as a failure.
#pragma once

#include <cstdint>

namespace testsupport {

// UserPasswordState: whether User1 is enabled, as last asked or set.
constexpr uint32_t kUserStateUnknown = 0;
constexpr uint32_t kUserStateEnabled = 1;
constexpr uint32_t kUserStateDisabled = 2;

// GlobalRangeState (Enterprise drives): locking on the global range.
constexpr uint32_t kRangeStateNotQueried = 0;
constexpr uint32_t kRangeStateLockingEnabled = 1;
constexpr uint32_t kRangeStateLockingDisabled = 2;

}  // namespace testsupport
