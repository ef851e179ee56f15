// The small drive state queries end to end: User1 enabled, the active data
// removal mechanism and the erase-time estimate, and the Locking SP session.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "comm/SessionExchange.h"
#include "drive/StateQueries.h"
#include "records/DriverState.h"
#include "records/SessionRecords.h"
#include "tests/support/CredentialBuffers.h"
#include "tests/support/DriveBench.h"

namespace {

using testsupport::DriveBench;

// Runs the small state queries against a simulated drive and checks the value returned, the
// caller's output byte and what is left of the session. Every test brings the bench up first,
// because the queries take the context that bring-up yields, then sets drive state or arms a fault
// and calls the query. The parameterised tests cover the erase estimate and its read failures; the
// Locking SP tests share a fixture with known PINs. Session state lives in the global
// gDriver.Session, so this helper compares it with zeros to show that nothing of a finished
// session remains.
bool SessionStateIsClear() {
  static const SessionState kClear = {};
  return std::memcmp(gDriver.Session, &kClear, sizeof(SessionState)) == 0;
}

struct EraseCase {
  uint8_t Mechanism;
  uint16_t Time;  // Data Removal Time of that mechanism (when it has one)
  // One bit per mechanism: bit N set means 2-minute units for mechanism N, clear means 2-second
  // units. Mechanism 2 depends on 0x04 alone, so 0x3B still gives 30 * 2 = 60 seconds.
  uint8_t FormatBits;
  // -1 means no estimate. The largest real value is 65535 * 120 = 7864200, which fits.
  INT32 Expected;
};

class EraseEstimateTest : public ::testing::TestWithParam<EraseCase> {};

TEST_P(EraseEstimateTest, EstimateEraseSeconds_MechanismAndTime_GivesSeconds) {
  const EraseCase &C = GetParam();
  sim::DriveConfig Config;
  Config.activeMechanism = C.Mechanism;
  Config.supportedMechanisms = 0x3F;
  Config.timeFormatBits = C.FormatBits;
  // A wrong pick would give 7 * 2 = 14 or 7 * 120 = 840 seconds, and no case expects either.
  for (uint16_t &T : Config.removalTimes) {
    T = 7;  // a time for every other mechanism, so picking the wrong one shows
  }
  // Mechanism 6 has no slot to write. Its case leaves 7 in all the slots, so the -1 must come from
  // the mechanism number and not from a missing time.
  if (C.Mechanism < 6) {
    Config.removalTimes[C.Mechanism] = C.Time;
  }
  DriveBench Bench(Config);
  ASSERT_EQ(Bench.BringUp(), EFI_SUCCESS);

  EXPECT_EQ(EstimateEraseSeconds(Bench.Context()), C.Expected);

  EXPECT_TRUE(Bench.Clean());
}

INSTANTIATE_TEST_SUITE_P(Estimates, EraseEstimateTest,
                         ::testing::Values(EraseCase{2, 30, 0x00, 60},           // 2-second units
                                           EraseCase{2, 30, 0x04, 3600},         // 2-minute units
                                           EraseCase{2, 30, 0x3B, 60},           // only bit 2 counts
                                           EraseCase{0, 1, 0x00, 2},             //
                                           EraseCase{5, 65535, 0x20, 7864200},   // the largest
                                           EraseCase{2, 0, 0x00, -1},            // no time reported
                                           EraseCase{6, 0, 0x00, -1}));          // no such mechanism

struct ReadFailureCase {
  const char *Name;
  // Methods are counted from the moment of arming, so the calls made during bring-up do not shift
  // the numbers.
  std::function<void(sim::SimDrive &)> Arm;  // method 1 StartSession, 2 the Get
};
void PrintTo(const ReadFailureCase &Case, std::ostream *Out) { *Out << Case.Name; }

class MechanismReadFailureTest : public ::testing::TestWithParam<ReadFailureCase> {};

TEST_P(MechanismReadFailureTest, ReadActiveDataRemovalMechanism_Fails_KeepsCallersByteAndEstimateIsMinusOne) {
  DriveBench Bench(sim::DriveConfig{});
  ASSERT_EQ(Bench.BringUp(), EFI_SUCCESS);
  GetParam().Arm(Bench.Drive());
  // A marker value: the failed read must leave it untouched, so a caller can preset a default.
  UINT8 Mechanism = 0x42;

  EXPECT_TRUE(EFI_ERROR(ReadActiveDataRemovalMechanism(Bench.Context(), &Mechanism)));
  EXPECT_EQ(Mechanism, 0x42);

  // The estimate opens a session of its own, so the fault is armed afresh to hit the same method
  // again.
  GetParam().Arm(Bench.Drive());
  EXPECT_EQ(EstimateEraseSeconds(Bench.Context()), -1);
  EXPECT_TRUE(Bench.Clean());
}

INSTANTIATE_TEST_SUITE_P(
    Failures, MechanismReadFailureTest,
    ::testing::Values(ReadFailureCase{"StartSessionRefused", [](sim::SimDrive &D) { D.ForceStatusOnMethod(1, 0x01); }},
                      ReadFailureCase{"GetFails", [](sim::SimDrive &D) { D.ForceStatusOnMethod(2, 0x3F); }},
                      ReadFailureCase{"DriveClosesSession", [](sim::SimDrive &D) { D.CloseSessionOnMethod(2); }}),
    [](const ::testing::TestParamInfo<ReadFailureCase> &Info) { return std::string(Info.param.Name); });

// A drive whose Locking SP is active with Admin1's PIN the MSID, and whose
// User1 has the PIN "user-pw" as the driver stores it (reversed).
class LockingSpQueryTest : public ::testing::Test {
 protected:
  // Bring-up has to come before the PIN is copied, because it fills in the context's MSID. A fatal
  // failure here keeps the test body from running with a null Context.
  void SetUp() override {
    Bench.AddDrive(sim::DriveConfig{});
    ASSERT_EQ(Bench.BringUp(), EFI_SUCCESS);
    Context = Bench.Context();
    Bench.Drive().ActivateLockingSp();
    Bench.Drive().SetPin(sim::Authority::User1, {'w', 'p', '-', 'r', 'e', 's', 'u'});
    // Copied by length, so the MSID need not end in a NUL.
    Admin1Pin.assign((const char *)Context->Msid, Context->MsidLength);
  }

  DriveBench Bench;
  DriveContext *Context = nullptr;
  std::string Admin1Pin;
};

TEST_F(LockingSpQueryTest, QueryUser1Enabled_DrivesAnswer_ReportedInTheByte) {
  for (bool Enabled : {false, true}) {
    SCOPED_TRACE(Enabled ? "enabled" : "disabled");
    Bench.Drive().SetAuthorityEnabled(sim::Authority::User1, Enabled);
    // Neither 0 nor 1, so a query that succeeds without writing its answer is caught in both
    // rounds.
    UINT8 Result = 0x55;

    EXPECT_EQ(QueryUser1Enabled(Context, testsupport::Cred(Admin1Pin.c_str()), &Result), EFI_SUCCESS);

    EXPECT_EQ(Result, Enabled ? 1 : 0);
  }
  EXPECT_TRUE(SessionStateIsClear());
  EXPECT_TRUE(Bench.Clean());
}

// User1 really is enabled on the drive, so the 0 expected in each case can only come from the
// failure path. Unlike the mechanism read, this query overwrites the caller's byte when it fails.
TEST_F(LockingSpQueryTest, QueryUser1Enabled_Fails_ReportsNotEnabled) {
  Bench.Drive().SetAuthorityEnabled(sim::Authority::User1, true);
  struct Case {
    const char *Name;
    std::string Credential;
    std::function<void(sim::SimDrive &)> Arm;  // method 1 StartSession, 2 the Get
    EFI_STATUS Expected;
  };
  const std::vector<Case> Cases = {
      {"WrongAdmin1Password", "not-the-pin", [](sim::SimDrive &) {}, EFI_ACCESS_DENIED},
      {"GetNotAuthorized", Admin1Pin, [](sim::SimDrive &D) { D.ForceStatusOnMethod(2, 0x01); }, EFI_ACCESS_DENIED},
      {"DriveClosesSession", Admin1Pin, [](sim::SimDrive &D) { D.CloseSessionOnMethod(2); }, EFI_DEVICE_ERROR},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.Name);
    C.Arm(Bench.Drive());
    UINT8 Result = 1;

    EXPECT_EQ(QueryUser1Enabled(Context, testsupport::Cred(C.Credential.c_str()), &Result), C.Expected);

    EXPECT_EQ(Result, 0);
    // Checked after each case, so a session left open by one failure is not blamed on the next.
    EXPECT_EQ(Bench.Drive().OpenSessionCount(), 0u);
  }
  EXPECT_TRUE(Bench.Clean());
}

// The same password is used for the first three calls while only the flag or User1's enabled state
// changes, so each result can be traced to one of the two.
TEST_F(LockingSpQueryTest, OpenLockingSpSession_AdminFlag_PicksAdmin1OrUser1) {
  EXPECT_EQ(OpenLockingSpSession(Context, testsupport::Cred("user-pw"), kUser1Password), EFI_ACCESS_DENIED) << "User1 is still disabled";
  Bench.Drive().SetAuthorityEnabled(sim::Authority::User1, true);
  EXPECT_EQ(OpenLockingSpSession(Context, testsupport::Cred("user-pw"), kAdmin1Password), EFI_ACCESS_DENIED) << "not Admin1's PIN";
  // One try on Admin1 shows that the flag sent the password to that authority, and that the
  // earlier User1 refusal did not fall back to it.
  EXPECT_EQ(Bench.Drive().Tries(sim::Authority::Admin1), 1u);

  ASSERT_EQ(OpenLockingSpSession(Context, testsupport::Cred("user-pw"), kUser1Password), EFI_SUCCESS);
  // A successful open leaves the session to the caller, who must end it before opening the next.
  EXPECT_EQ(EndSession(Context, gDriver.Session, gDriver.ComBuffer, gDriver.ComBufferSize), EFI_SUCCESS);
  ASSERT_EQ(OpenLockingSpSession(Context, testsupport::Cred(Admin1Pin.c_str()), kAdmin1Password), EFI_SUCCESS);
  EXPECT_EQ(EndSession(Context, gDriver.Session, gDriver.ComBuffer, gDriver.ComBufferSize), EFI_SUCCESS);
  EXPECT_TRUE(Bench.Clean());
}

}  // namespace
