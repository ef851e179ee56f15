// The security operations when the drive refuses a step, closes a session or
// cannot be reached, and how long a PSID revert waits for the erase.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "platform/ByteOrder.h"
#include "ops/PasswordManagement.h"
#include "ops/Provisioning.h"
#include "ops/Revert.h"
#include "ops/UnlockReset.h"
#include "records/DriverState.h"
#include "records/SessionRecords.h"
#include "sim/SimPmTimer.h"
#include "tests/support/CredentialBuffers.h"
#include "tests/support/DriveBench.h"
#include "sim/TransportTap.h"
#include "tests/support/ContextStates.h"

namespace {

using testsupport::kUserStateDisabled;
using testsupport::kUserStateEnabled;
using testsupport::DriveBench;
using testsupport::Hex;
using sim::TransportTap;
using sim::Authority;

const char kAdminPassword[] = "Admin-Pass-1";

std::vector<uint8_t> Reversed(const std::string &Text) { return std::vector<uint8_t>(Text.rbegin(), Text.rend()); }

// Method statuses the simulated drive is told to answer with. The tests expect the first to
// surface as EFI_ACCESS_DENIED, the other two as EFI_DEVICE_ERROR.
constexpr uint8_t kStatusNotAuthorized = 0x01;
constexpr uint8_t kStatusSpBusy = 0x03;
constexpr uint8_t kStatusFail = 0x3F;

// A provisioned Opal 2 drive, unlocked.
class ProvisionedDrive : public ::testing::Test {
 protected:
  // Provisioning leaves both locks set and User1 disabled. Tests that need the range open or a
  // user password have to arrange that themselves.
  void SetUp() override {
    ASSERT_EQ(Bench.BringUp(), EFI_SUCCESS);
    ASSERT_EQ(ProvisionDrive(Context(), testsupport::Cred(kAdminPassword)), EFI_SUCCESS);
  }
  DriveContext *Context() { return Bench.Context(); }
  sim::SimDrive &Drive() { return Bench.Drive(); }

  // Held by value, so it exists before SetUp runs, and each test gets a drive of its own with no
  // forced fault left over.
  DriveBench Bench{sim::DriveConfig{}};
};

TEST_F(ProvisionedDrive, UnlockDrive_ReadLockedRejected_WriteLockedNeverSent) {
  // Preset so that the test can tell an untouched state from a rewritten one. A rejected Set
  // leaves it alone, whereas a wrong password, refused at the login, makes it unknown.
  Context()->UserPasswordState = kUserStateEnabled;
  uint32_t Methods = Drive().MethodCount();
  // Methods are counted from the moment the fault is set up, not from the start of the drive, so
  // provisioning does not shift the number.
  Drive().ForceStatusOnMethod(2, kStatusNotAuthorized);  // 1 StartSession, 2 Set ReadLocked

  EXPECT_EQ(UnlockDrive(Context(), testsupport::Cred(kAdminPassword), kAdmin1Password), EFI_ACCESS_DENIED);

  // Two methods mean the unlock stopped at the first refusal: no Set of WriteLocked and no query
  // of User1 followed.
  EXPECT_EQ(Drive().MethodCount() - Methods, 2u);
  EXPECT_TRUE(Drive().ReadLocked());
  EXPECT_TRUE(Drive().WriteLocked());
  EXPECT_EQ(Context()->UserPasswordState, kUserStateEnabled);
  EXPECT_TRUE(Bench.Clean());
}

TEST_F(ProvisionedDrive, UnlockDrive_User1QueryFails_StillUnlockedAndUserCountedDisabled) {
  Context()->UserPasswordState = kUserStateEnabled;
  // The first session takes methods 1 to 3: StartSession and the Sets of ReadLocked and
  // WriteLocked. The second opens with 4, which makes its Get number 5; End of Session is not
  // counted as a method.
  Drive().ForceStatusOnMethod(5, kStatusFail);  // the Get of User1.Enabled in the second session

  EXPECT_EQ(UnlockDrive(Context(), testsupport::Cred(kAdminPassword), kAdmin1Password), EFI_SUCCESS);

  EXPECT_FALSE(Drive().ReadLocked());
  EXPECT_FALSE(Drive().WriteLocked());
  // The preset value does not survive: a failed query is taken as disabled, and the unlock, which
  // was already done, still reports success.
  EXPECT_EQ(Context()->UserPasswordState, kUserStateDisabled);
  EXPECT_TRUE(Bench.Clean());
}

TEST_F(ProvisionedDrive, DisableUser1_SetRejectedOrNotSent_StateFollowsWhetherTheSetWentOut) {
  struct Case {
    const char *Why;
    bool SendFails;
    EFI_STATUS Expected;
    UINT32 State;
  } Cases[] = {
      {"Set rejected", false, EFI_DEVICE_ERROR, kUserStateDisabled},
      {"Set not sent", true, EFI_DEVICE_ERROR, kUserStateEnabled},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.Why);
    // Needed in each round: after the rejected Set the drive still has User1 enabled while the
    // context says disabled. Enabling it again brings the two back together before the next fault.
    ASSERT_EQ(EnableUser1WithPin(Context(), testsupport::Cred(kAdminPassword), testsupport::Cred("User-Pass-1")), EFI_SUCCESS);
    ASSERT_EQ(Context()->UserPasswordState, kUserStateEnabled);
    if (C.SendFails) {
      // Only sends are counted here, so the answer read after StartSession does not take a number.
      // The Set never reaches the drive, unlike in the other branch, where the drive receives and
      // refuses it.
      Drive().FailTransportCall(2, EFI_DEVICE_ERROR, sim::TransportCall::Send);  // 1 StartSession, 2 Set
    } else {
      Drive().ForceStatusOnMethod(2, kStatusFail);
    }

    EXPECT_EQ(DisableUser1(Context(), testsupport::Cred(kAdminPassword)), C.Expected);

    EXPECT_TRUE(Drive().AuthorityEnabled(Authority::User1));
    // Once the Set has gone out the state becomes disabled, even if the drive refuses it; if it
    // never left, the state stays enabled. User1 itself is enabled in both cases.
    EXPECT_EQ(Context()->UserPasswordState, C.State);
    EXPECT_TRUE(Bench.Clean());
  }
}

TEST_F(ProvisionedDrive, ChangeAdminPassword_Admin1ChangeRejected_SidKeepsTheNewPassword) {
  // 1 StartSession SID, 2 Set C_PIN_SID, 3 StartSession Admin1, 4 Set C_PIN_Admin1
  Drive().ForceStatusOnMethod(4, kStatusFail);
  std::vector<UINT8> Pair(kPasswordPairSize, 0);
  std::memcpy(Pair.data(), kAdminPassword, sizeof(kAdminPassword));
  // 13 is the 12 characters of the text and its NUL; the sizeof above counts the NUL as well. A
  // slot without one would be refused before any traffic.
  std::memcpy(Pair.data() + kPasswordSlotSize, "Admin-Pass-2", 13);

  EXPECT_EQ(ChangeAdminPassword(Context(), Pair.data()), EFI_DEVICE_ERROR);

  // The SID is changed first and is not set back when Admin1 fails, so after this error the two
  // authorities hold different passwords.
  EXPECT_EQ(Drive().Pin(Authority::Sid), Reversed("Admin-Pass-2"));
  EXPECT_EQ(Drive().Pin(Authority::Admin1), Reversed(kAdminPassword));
  EXPECT_TRUE(Bench.Clean());
}

TEST_F(ProvisionedDrive, RevertAdminSp_RevertCannotBeSent_ReportsTheFailureAndEndsTheSession) {
  // The fault hits this one send. The End of Session after it can still go out, which lets the
  // test see that the session is closed although the Revert never left.
  Drive().FailTransportCall(2, EFI_DEVICE_ERROR, sim::TransportCall::Send);  // 1 StartSession, 2 Revert

  EXPECT_EQ(RevertAdminSp(Context(), testsupport::Cred(kAdminPassword)), EFI_DEVICE_ERROR);

  EXPECT_EQ(Drive().Pin(Authority::Sid), Reversed(kAdminPassword));
  EXPECT_EQ(Drive().LockingSpLifeCycle(), 9);
  EXPECT_EQ(Drive().EraseCount(), 0u);
  EXPECT_TRUE(Bench.Clean());
}

TEST_F(ProvisionedDrive, RevertLockingSp_RevertSpRejected_ReportsItAfterEndingTheSession) {
  // After a RevertSP that succeeds the TPer ends the session itself. After a refused one the
  // session is still open, so the operation has to end it before it returns the error.
  Drive().ForceStatusOnMethod(2, kStatusNotAuthorized);  // 1 StartSession, 2 RevertSP

  EXPECT_EQ(RevertLockingSp(Context(), testsupport::Cred(kAdminPassword)), EFI_ACCESS_DENIED);

  EXPECT_EQ(Drive().LockingSpLifeCycle(), 9);
  EXPECT_TRUE(Drive().ReadLockEnabled());
  EXPECT_TRUE(Bench.Clean());
}

// The most destructive call: only success or the TPer's CloseSession count
// as reverted; any other answer leaves the drive as it was.
TEST_F(ProvisionedDrive, RevertAdminSp_RevertFailsOrSpBusy_DeviceErrorAndNothingReverted) {
  // Both answers are tried on the same drive, which works only because the first refusal reverts
  // nothing and the password stays valid for the second login.
  for (uint8_t Answer : {kStatusFail, kStatusSpBusy}) {
    // Without the cast to int the uint8_t would be printed as a character.
    SCOPED_TRACE(testing::Message() << "status 0x" << std::hex << int(Answer));
    Drive().ForceStatusOnMethod(2, Answer);  // 1 StartSession, 2 Revert

    EXPECT_EQ(RevertAdminSp(Context(), testsupport::Cred(kAdminPassword)), EFI_DEVICE_ERROR);

    EXPECT_EQ(Drive().Pin(Authority::Sid), Reversed(kAdminPassword));
    EXPECT_EQ(Drive().LockingSpLifeCycle(), 9);
    EXPECT_TRUE(Drive().ReadLockEnabled());
    EXPECT_EQ(Drive().EraseCount(), 0u);
    EXPECT_TRUE(Bench.Clean());
  }
}

// Without the sweep's later Admin SP revert to hide it: a RevertSP that
// never left still ends its session.
TEST_F(ProvisionedDrive, RevertLockingSp_RevertSpCannotBeSent_FailureAndNoSessionLeftOpen) {
  Drive().FailTransportCall(2, EFI_DEVICE_ERROR, sim::TransportCall::Send);  // 1 StartSession, 2 RevertSP

  EXPECT_EQ(RevertLockingSp(Context(), testsupport::Cred(kAdminPassword)), EFI_DEVICE_ERROR);

  EXPECT_EQ(Drive().OpenSessionCount(), 0u);
  EXPECT_EQ(Drive().LockingSpLifeCycle(), 9);
  EXPECT_TRUE(Bench.Clean());
}

// A drive that fills its whole answer: what it sent last must not travel
// back behind the Set.
TEST_F(ProvisionedDrive, DisableUser1_SetGoesOutInAZeroedBuffer) {
  // Comes before the tap is put in place, so that the sends recorded below belong to DisableUser1
  // alone.
  ASSERT_EQ(EnableUser1WithPin(Context(), testsupport::Cred(kAdminPassword), testsupport::Cred("User-Pass-1")), EFI_SUCCESS);
  TransportTap Tap(Drive().Protocol());
  Tap.RewriteAnswers([](UINT8 *Buffer, UINTN Size, UINTN *) {
    // The ComPacket header is 20 bytes long and has its payload length at offset 16. With a length
    // of 100 in a 512-byte answer, bytes 120 to 511 become 0xA5; a Set built in that buffer
    // without clearing it would carry them out again. The minimum keeps the fill inside the
    // buffer.
    UINTN End = std::min<UINTN>(Size, 20 + ReadBe32(Buffer + 16));
    std::memset(Buffer + End, 0xA5, Size - End);
  });

  EXPECT_EQ(DisableUser1(Context(), testsupport::Cred(kAdminPassword)), EFI_SUCCESS);

  std::vector<std::vector<uint8_t>> Sent = Tap.SentPayloads();
  ASSERT_EQ(Sent.size(), 3u);  // StartSession, the Set, End of Session
  const std::vector<uint8_t> &Set = Sent[1];
  ASSERT_EQ(Set.size(), 512u);
  size_t End = 20 + ReadBe32(&Set[16]);
  // There has to be a tail behind the packet, or the count below would compare nothing with
  // nothing.
  ASSERT_LT(End, Set.size());
  // count returns a signed number, hence the cast of the unsigned tail length.
  EXPECT_EQ(std::count(Set.begin() + End, Set.end(), 0), (long)(Set.size() - End)) << Hex(Set);
  EXPECT_FALSE(Drive().AuthorityEnabled(Authority::User1));
  EXPECT_TRUE(Bench.Clean());
}

// Every operation that takes a context answers a missing one alike.
TEST(OperationsWithoutContextTest, EveryOperation_NoContext_DeviceError) {
  DriveBench Bench{sim::DriveConfig{}};
  ASSERT_EQ(Bench.BringUp(), EFI_SUCCESS);  // the shared session records exist
  uint32_t Methods = Bench.Drive().MethodCount();
  std::vector<UINT8> Pair(kPasswordPairSize, 0);
  // One letter and the NUL behind it make each slot a valid password. An invalid pair would be
  // answered with EFI_INVALID_PARAMETER and could hide how the missing context is treated.
  Pair[0] = 'a';
  Pair[kPasswordSlotSize] = 'b';
  // The operations run while this table is being filled, in the order of its rows; the loop below
  // only compares the results. The method count after it therefore covers all of them.
  struct Case {
    const char *Operation;
    EFI_STATUS Status;
  } Cases[] = {
      {"ProvisionDrive", ProvisionDrive(nullptr, testsupport::Cred(kAdminPassword))},
      {"TakeOwnership", TakeOwnership(nullptr, testsupport::Cred(kAdminPassword))},
      {"ActivateLockingSp", ActivateLockingSp(nullptr, testsupport::Cred(kAdminPassword))},
      {"SetupGlobalRangeLocking", SetupGlobalRangeLocking(nullptr, testsupport::Cred(kAdminPassword))},
      {"EnableProgrammaticReset", EnableProgrammaticReset(nullptr, testsupport::Cred(kAdminPassword))},
      {"ChangeAdminPassword", ChangeAdminPassword(nullptr, Pair.data())},
      {"SetUserPassword", SetUserPassword(nullptr, Pair.data())},
      {"UnlockDrive", UnlockDrive(nullptr, testsupport::Cred(kAdminPassword), kAdmin1Password)},
      {"SendBlockSidCommand", SendBlockSidCommand(nullptr)},
      {"RevertLockingSp", RevertLockingSp(nullptr, testsupport::Cred(kAdminPassword))},
      {"RevertAdminSp", RevertAdminSp(nullptr, testsupport::Cred(kAdminPassword))},
      {"PsidRevertAdminSp", PsidRevertAdminSp(nullptr, testsupport::Cred("DISP"))},
      {"DisableUser1", DisableUser1(nullptr, testsupport::Cred(kAdminPassword))},
  };
  for (const Case &C : Cases) {
    EXPECT_EQ(C.Status, EFI_DEVICE_ERROR) << C.Operation;
  }
  EXPECT_EQ(Bench.Drive().MethodCount(), Methods);
  EXPECT_TRUE(Bench.Clean());
}

TEST(ResetTperE2eTest, ResetTper_InvalidKindOrNoContext_RefusedWithoutTraffic) {
  DriveBench Bench{sim::DriveConfig{}};
  uint64_t Sends = Bench.Drive().SendCount();

  EXPECT_EQ(ResetTper(Bench.Record(), 4), EFI_UNSUPPORTED);
  EXPECT_EQ(ResetTper(Bench.Record(), Bench.Kind()), EFI_NOT_FOUND);  // not brought up

  EXPECT_EQ(Bench.Drive().SendCount(), Sends);
  EXPECT_EQ(Bench.Drive().TperResetCount(), 0u);
  EXPECT_TRUE(Bench.Clean());
}

TEST(RevertAdminSpE2eTest, RevertAdminSp_AnsweredWithCloseSession_CountsAsReverted) {
  sim::DriveConfig Config;
  // The drive closes the session instead of answering the Revert. That has to be told apart from a
  // lost session, since the factory state checked below shows the revert was done.
  Config.closeSessionAfterRevert = true;
  DriveBench Bench(Config);
  ASSERT_EQ(Bench.BringUp(), EFI_SUCCESS);
  ASSERT_EQ(ProvisionDrive(Bench.Context(), testsupport::Cred(kAdminPassword)), EFI_SUCCESS);

  EXPECT_EQ(RevertAdminSp(Bench.Context(), testsupport::Cred(kAdminPassword)), EFI_SUCCESS);

  EXPECT_EQ(Bench.Drive().Pin(Authority::Sid), std::vector<uint8_t>(Config.msid.begin(), Config.msid.end()));
  EXPECT_EQ(Bench.Drive().LockingSpLifeCycle(), 8);
  EXPECT_TRUE(Bench.Clean());
}

TEST(ProvisioningFaultsE2eTest, ActivateLockingSp_AlreadyActive_SendsNoActivate) {
  DriveBench Bench{sim::DriveConfig{}};
  ASSERT_EQ(Bench.BringUp(), EFI_SUCCESS);
  ASSERT_EQ(TakeOwnership(Bench.Context(), testsupport::Cred(kAdminPassword)), EFI_SUCCESS);
  // Activates the SP inside the simulated drive, behind the driver's back, so the driver can learn
  // of it only through its own Get.
  Bench.Drive().ActivateLockingSp();
  uint32_t Methods = Bench.Drive().MethodCount();

  EXPECT_EQ(ActivateLockingSp(Bench.Context(), testsupport::Cred(kAdminPassword)), EFI_SUCCESS);

  // A drive that is not yet active takes three methods, the third being the Activate.
  EXPECT_EQ(Bench.Drive().MethodCount() - Methods, 2u);  // StartSession and the Get
  EXPECT_EQ(Bench.Drive().LockingSpLifeCycle(), 9);
  EXPECT_TRUE(Bench.Clean());
}

TEST(ProvisioningFaultsE2eTest, ProvisionDrive_GlobalRangeSetupRejected_KeepsSidChangeAndUserStateDisabled) {
  DriveBench Bench{sim::DriveConfig{}};
  ASSERT_EQ(Bench.BringUp(), EFI_SUCCESS);
  // TakeOwnership 1-2, ActivateLockingSp 3-5, SetupGlobalRangeLocking from 6:
  // StartSession, the two ACEs, then the Locking columns.
  Bench.Drive().ForceStatusOnMethod(9, kStatusFail);  // ReadLockEnabled

  EXPECT_EQ(ProvisionDrive(Bench.Context(), testsupport::Cred(kAdminPassword)), EFI_DEVICE_ERROR);

  // Nothing is rolled back: ownership and activation, methods 1 to 5, stand although the third
  // step failed.
  EXPECT_EQ(Bench.Drive().Pin(Authority::Sid), Reversed(kAdminPassword));
  EXPECT_EQ(Bench.Drive().LockingSpLifeCycle(), 9);
  EXPECT_FALSE(Bench.Drive().ReadLockEnabled());
  // Enabling the programmatic reset comes after the range setup and is never reached.
  EXPECT_FALSE(Bench.Drive().ProgrammaticResetEnabled());
  EXPECT_EQ(Bench.Context()->UserPasswordState, kUserStateDisabled);
  EXPECT_TRUE(Bench.Clean());
}

TEST(ProvisioningFaultsE2eTest, TakeOwnership_NoMsid_DeviceErrorWithoutTraffic) {
  DriveBench Bench{sim::DriveConfig{}};
  ASSERT_EQ(Bench.BringUp(), EFI_SUCCESS);
  DriveContext *Context = Bench.Context();
  // The pointer is kept and put back before the bench is torn down, so the context is then as
  // bring-up left it.
  UINT8 *Msid = Context->Msid;
  Context->Msid = nullptr;
  uint64_t Sends = Bench.Drive().SendCount();

  EXPECT_EQ(ProvisionDrive(Context, testsupport::Cred(kAdminPassword)), EFI_DEVICE_ERROR);

  Context->Msid = Msid;
  EXPECT_EQ(Bench.Drive().SendCount(), Sends);
  EXPECT_TRUE(Bench.Clean());
}

// A Revert that never left erases nothing: no waiting for the announced
// erase time (here 30 units of 2 seconds, 600 polls).
TEST(PsidRevertFaultsE2eTest, PsidRevertAdminSp_RevertCannotBeSent_FailsAtOnce) {
  sim::DriveConfig Config;
  Config.removalTimes[1] = 30;
  DriveBench Bench(Config);
  ASSERT_EQ(Bench.BringUp(), EFI_SUCCESS);
  ASSERT_EQ(ProvisionDrive(Bench.Context(), testsupport::Cred(kAdminPassword)), EFI_SUCCESS);
  // The erase estimate: 1 StartSession, 2 Get, 3 End of Session; then
  // 4 the PSID StartSession, 5 the Revert.
  Bench.Drive().FailTransportCall(5, EFI_NO_RESPONSE, sim::TransportCall::Send);
  std::string ReversedPsid(Config.psid.rbegin(), Config.psid.rend());
  uint64_t Receives = Bench.Drive().ReceiveCount();
  // Virtual time of the simulated timer. The bound of 0.1 seconds below is the length of one poll,
  // so even a single wait would show.
  double Start = sim::SimPmTimer::ElapsedSeconds();

  EXPECT_EQ(PsidRevertAdminSp(Bench.Context(), testsupport::Cred(ReversedPsid.c_str())), EFI_NO_RESPONSE);

  EXPECT_LT(sim::SimPmTimer::ElapsedSeconds() - Start, 0.1);
  // The estimate's 3 answers, the StartSession's, the End of Session's.
  EXPECT_EQ(Bench.Drive().ReceiveCount() - Receives, 5u);
  EXPECT_EQ(Bench.Drive().EraseCount(), 0u);
  EXPECT_EQ(Bench.Drive().Pin(Authority::Sid), Reversed(kAdminPassword));
  // The timeout for a long erase is meant for the revert alone. It sits in the shared session
  // record, where a leftover would affect later operations, so it is checked after success, a
  // failed send and an expired wait.
  EXPECT_EQ(gDriver.Session->TransTimeout, nullptr);
  EXPECT_TRUE(Bench.Clean());
}

// How long the PSID revert waits: 10 polls per second of the drive's erase
// estimate, or 10 polls without one.
struct EraseWaitCase {
  const char *Why;
  bool DataRemovalFeature;
  // Bit n selects the time unit of mechanism n, so 0x02 concerns mechanism 1: set, a unit is two
  // minutes; clear, two seconds.
  uint8_t TimeFormatBits;
  uint16_t RemovalTime;  // of the active mechanism, 1
  // Follows from the fields above at 10 polls per second: 5 units of 2 seconds give 100, 30 give
  // 600, and 1 unit of two minutes gives 1200. Without the feature, or with a time of 0, it is the
  // default 10.
  uint32_t Polls;        // receives the Revert answer may take
};

void PrintTo(const EraseWaitCase &Case, std::ostream *Out) { *Out << Case.Why; }

// RunPsidRevert builds the bench from the case, provisions the drive and times only the revert.
// The pointer it hands out belongs to Bench and ends with the next run or with the fixture.
class PsidEraseWaitE2eTest : public ::testing::TestWithParam<EraseWaitCase> {
 protected:
  // Provisioned drive whose Revert answer needs ExtraPolls not-ready receives.
  EFI_STATUS RunPsidRevert(uint32_t ExtraPolls, DriveBench **Out) {
    sim::DriveConfig Config;
    Config.dataRemovalFeature = GetParam().DataRemovalFeature;
    Config.timeFormatBits = GetParam().TimeFormatBits;
    Config.removalTimes[1] = GetParam().RemovalTime;
    Config.eraseExtraPolls = ExtraPolls;
    Bench.reset();  // one simulated firmware at a time
    Bench = std::make_unique<DriveBench>(Config);
    *Out = Bench.get();
    EXPECT_EQ(Bench->BringUp(), EFI_SUCCESS);
    EXPECT_EQ(ProvisionDrive(Bench->Context(), testsupport::Cred(kAdminPassword)), EFI_SUCCESS);
    std::string ReversedPsid(Config.psid.rbegin(), Config.psid.rend());
    // Read after provisioning, so that only the revert is measured, including the short session
    // that asks for the estimate.
    double Start = sim::SimPmTimer::ElapsedSeconds();
    EFI_STATUS Status = PsidRevertAdminSp(Bench->Context(), testsupport::Cred(ReversedPsid.c_str()));
    WaitedSeconds = sim::SimPmTimer::ElapsedSeconds() - Start;
    return Status;
  }
  // Budget in seconds: each poll waits 100 ms.
  double BudgetSeconds() const { return GetParam().Polls / 10.0; }

  std::unique_ptr<DriveBench> Bench;
  double WaitedSeconds = 0;  // virtual time spent in the PSID revert
};

// With a budget of 10 polls, 9 receives find nothing ready and the tenth brings the answer, the
// last one that still counts.
TEST_P(PsidEraseWaitE2eTest, PsidRevertAdminSp_EraseTakesTheWholeBudget_Succeeds) {
  DriveBench *B = nullptr;
  EXPECT_EQ(RunPsidRevert(GetParam().Polls - 1, &B), EFI_SUCCESS);
  // In virtual time the wait lasted as long as the drive announced (each
  // simulated stall overshoots by about 1%).
  EXPECT_GE(WaitedSeconds, BudgetSeconds() - 0.1);
  // For two minutes the wait may last from 119.9 to 122.4 seconds, for the default from 0.9 to
  // 1.02.
  EXPECT_LE(WaitedSeconds, BudgetSeconds() * 1.02);
  EXPECT_EQ(B->Drive().Pin(Authority::Sid), std::vector<uint8_t>(B->Drive().Config().msid.begin(),
                                                                   B->Drive().Config().msid.end()));
  EXPECT_EQ(B->Drive().EraseCount(), 1u);
  EXPECT_EQ(gDriver.Session->TransTimeout, nullptr);
  EXPECT_TRUE(B->Clean());
}

// With a budget of 10 the answer would come at the eleventh receive. Which error is returned is
// left open; what counts is that the session and the memory are given back.
TEST_P(PsidEraseWaitE2eTest, PsidRevertAdminSp_EraseOutlastsTheBudget_FailsWithoutLeavingASession) {
  DriveBench *B = nullptr;

  // One poll more than the budget would have brought the answer.
  EXPECT_NE(RunPsidRevert(GetParam().Polls, &B), EFI_SUCCESS);

  EXPECT_EQ(gDriver.Session->TransTimeout, nullptr);
  EXPECT_TRUE(B->NoOpenSession());
  EXPECT_TRUE(B->NoLeak());
}

// NoFeature keeps a removal time of 5 on purpose: without the feature it has to be ignored, giving
// 10 polls where TenSeconds gives 100 for the same time.
INSTANTIATE_TEST_SUITE_P(
    Estimates, PsidEraseWaitE2eTest,
    ::testing::Values(EraseWaitCase{"NoFeature", false, 0x00, 5, 10},
                      EraseWaitCase{"NoRemovalTime", true, 0x00, 0, 10},
                      EraseWaitCase{"TenSeconds", true, 0x00, 5, 100},
                      EraseWaitCase{"ThirtyUnitsOfTwoSeconds", true, 0x00, 30, 600},
                      EraseWaitCase{"TwoMinutes", true, 0x02, 1, 1200}),
    [](const ::testing::TestParamInfo<EraseWaitCase> &Info) { return Info.param.Why; });

}  // namespace
