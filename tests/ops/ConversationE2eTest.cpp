// The calls each operation sends, in order, as the simulated drive decoded
// them: sessions, methods, objects and values.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "ops/PasswordManagement.h"
#include "ops/Provisioning.h"
#include "ops/UnlockReset.h"
#include "tests/support/CredentialBuffers.h"
#include "tests/support/DriveBench.h"
#include "sim/TransportTap.h"

namespace {

using testsupport::DriveBench;
using sim::TransportTap;

// The requests of the trace written after Mark, without session numbers.
std::vector<std::string> RequestsSince(const std::string &Trace, size_t Mark) {
  std::vector<std::string> Requests;
  // The mark may equal the trace's length, which yields no requests, but substr throws if it lies
  // past the end, so the trace must not shrink between Mark and the check.
  std::istringstream Lines(Trace.substr(Mark));
  for (std::string Line; std::getline(Lines, Line);) {
    // Only lines holding the arrow count as requests; the rest are skipped. Cutting three
    // characters past the arrow's start drops the arrow, its space and everything before them, so
    // "-> LockingSP.Activate" leaves "LockingSP.Activate".
    size_t Arrow = Line.find("-> ");
    if (Arrow == std::string::npos) {
      continue;
    }
    Requests.push_back(Line.substr(Arrow + 3));
  }
  return Requests;
}

std::string Joined(const std::vector<std::string> &Lines) {
  std::string Text;
  for (const std::string &Line : Lines) {
    Text += "  " + Line + "\n";
  }
  return Text;
}

// Each test gets its own fixture, and so its own bench and drive. A test does its preparation
// first, calls Mark, runs one operation and then compares what was sent since.
class ConversationE2eTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(Bench.BringUp(), EFI_SUCCESS); }
  void Mark() { Start = Bench.Drive().Trace().size(); }
  // The whole list must match in order and number, so an extra, missing or moved request fails the
  // test, and both lists are printed.
  void ExpectRequests(const std::vector<std::string> &Expected) {
    std::vector<std::string> Sent = RequestsSince(Bench.Drive().Trace(), Start);
    EXPECT_EQ(Sent, Expected) << "sent:\n" << Joined(Sent) << "wanted:\n" << Joined(Expected);
  }

  DriveBench Bench{sim::DriveConfig{}};
  size_t Start = 0;
};

// The two-byte challenge fits the credentials used here, "pw" and "u1" or "u2"; a credential of
// another length would no longer match these session lines.
const char kSidSession[] =
    "StartSession HostSessionID=1 SP=AdminSP Write=1 HostChallenge=<2 bytes> HostSigningAuthority=SID";
const char kAdmin1Session[] =
    "StartSession HostSessionID=1 SP=LockingSP Write=1 HostChallenge=<2 bytes> HostSigningAuthority=Admin1";
const char kUser1Session[] =
    "StartSession HostSessionID=1 SP=LockingSP Write=1 HostChallenge=<2 bytes> HostSigningAuthority=User1";
const char kEnd[] = "End of Session";

TEST_F(ConversationE2eTest, ProvisionDrive_FreshDrive_OwnsActivatesLocksAndEnablesResetInOrder) {
  TransportTap Tap(Bench.Drive().Protocol());
  Mark();

  ASSERT_EQ(ProvisionDrive(Bench.Context(), testsupport::Cred("pw")), EFI_SUCCESS);

  // Each call answered before the next goes out: no two sends in a row.
  const std::vector<sim::TransportCallRecord> &Calls = Tap.Calls();
  // Stops the test on an empty record, since back() below needs at least one call.
  ASSERT_FALSE(Calls.empty());
  for (size_t I = 1; I < Calls.size(); I++) {
    EXPECT_FALSE(Calls[I - 1].IsSend && Calls[I].IsSend) << "sends " << I - 1 << " and " << I << " in a row";
  }
  // The last send needs its answer fetched too, which the loop over neighbouring pairs can't show.
  EXPECT_FALSE(Calls.back().IsSend);

  // The first SID session opens with a 32-byte challenge and sets the PIN; the later ones open
  // with the two bytes of "pw". The locking settings need the Admin1 session, which comes after
  // Activate, and the reset setting goes back to AdminSP in a third SID session.
  ExpectRequests({
      "StartSession HostSessionID=1 SP=AdminSP Write=1 HostChallenge=<32 bytes> HostSigningAuthority=SID",
      "C_PIN_SID.Set PIN(3)=<2 bytes>",
      kEnd,
      kSidSession,
      "LockingSP.Get columns 6..6",
      "LockingSP.Activate",
      kEnd,
      kAdmin1Session,
      "ACE_Locking_GlobalRange_Set_RdLocked.Set BooleanExpr(3)=[[00 00 0C 05]=User1, [00 00 0C 05]=User2, "
      "[00 00 04 0E]=1]",
      "ACE_Locking_GlobalRange_Set_WrLocked.Set BooleanExpr(3)=[[00 00 0C 05]=User1, [00 00 0C 05]=User2, "
      "[00 00 04 0E]=1]",
      "Locking_GlobalRange.Set ReadLockEnabled(5)=1",
      "Locking_GlobalRange.Set WriteLockEnabled(6)=1",
      "Locking_GlobalRange.Set ReadLocked(7)=1",
      "Locking_GlobalRange.Set WriteLocked(8)=1",
      "Locking_GlobalRange.Set LockOnReset(9)=[0, 3]",
      kEnd,
      kSidSession,
      "TPerInfo.Set ProgrammaticResetEnable(8)=1",
      kEnd,
  });
  EXPECT_TRUE(Bench.Clean());
}

TEST_F(ConversationE2eTest, UnlockDrive_Administrator_ClearsBothLocksThenAsksForUser1AsAdmin1) {
  ASSERT_EQ(ProvisionDrive(Bench.Context(), testsupport::Cred("pw")), EFI_SUCCESS);
  Bench.PowerCycle();
  // Marked after provisioning and the power cycle, so that their requests stay out of the
  // comparison.
  Mark();

  ASSERT_EQ(UnlockDrive(Bench.Context(), testsupport::Cred("pw"), kAdmin1Password), EFI_SUCCESS);

  // The unlock session is closed before a second Admin1 session reads column 5 of User1; the
  // user's unlock below has no such second session.
  ExpectRequests({
      kAdmin1Session,
      "Locking_GlobalRange.Set ReadLocked(7)=0",
      "Locking_GlobalRange.Set WriteLocked(8)=0",
      kEnd,
      kAdmin1Session,
      "User1.Get columns 5..5",
      kEnd,
  });
  EXPECT_TRUE(Bench.Clean());
}

// The user unlocks the global range too, not a user range, and the two
// locks are cleared in two calls.
TEST_F(ConversationE2eTest, UnlockDrive_User_ClearsBothLocksOfTheGlobalRangeAsUser1) {
  ASSERT_EQ(ProvisionDrive(Bench.Context(), testsupport::Cred("pw")), EFI_SUCCESS);
  ASSERT_EQ(EnableUser1WithPin(Bench.Context(), testsupport::Cred("pw"), testsupport::Cred("u1")), EFI_SUCCESS);
  Bench.PowerCycle();
  Mark();

  EXPECT_EQ(UnlockDrive(Bench.Context(), testsupport::Cred("u1"), kUser1Password), EFI_SUCCESS);

  ExpectRequests({
      kUser1Session,
      "Locking_GlobalRange.Set ReadLocked(7)=0",
      "Locking_GlobalRange.Set WriteLocked(8)=0",
      kEnd,
  });
  EXPECT_FALSE(Bench.Drive().ReadLocked());
  EXPECT_TRUE(Bench.Clean());
}

TEST_F(ConversationE2eTest, SetUserPassword_User1EnabledAdminCredential_TriesUser1ThenAdmin1ThenClearsTheTry) {
  ASSERT_EQ(ProvisionDrive(Bench.Context(), testsupport::Cred("pw")), EFI_SUCCESS);
  ASSERT_EQ(EnableUser1WithPin(Bench.Context(), testsupport::Cred("pw"), testsupport::Cred("u1")), EFI_SUCCESS);
  // The first slot carries the credential, here the administrator's "pw", and the second, starting
  // at kPasswordSlotSize, the new password "u2"; zeros fill the rest of both.
  std::vector<UINT8> Pair(kPasswordPairSize, 0);
  Pair[0] = 'p';
  Pair[1] = 'w';
  Pair[kPasswordSlotSize] = 'u';
  Pair[kPasswordSlotSize + 1] = '2';
  Mark();

  // The first User1 session is refused because "pw" is not its PIN, so no end of session follows
  // it in the list.
  ASSERT_EQ(SetUserPassword(Bench.Context(), Pair.data()), EFI_SUCCESS);

  // The refused User1 try is cleared by User1 opening with its new PIN.
  ExpectRequests({
      kUser1Session,
      kAdmin1Session,
      "C_PIN_User1.Set PIN(3)=<2 bytes>",
      kEnd,
      kUser1Session,
      kEnd,
  });
  // The drive holds the PIN in the reverse byte order of the slot: 'u', '2' arrives as '2', 'u'.
  EXPECT_EQ(Bench.Drive().Pin(sim::Authority::User1), std::vector<uint8_t>({'2', 'u'}));
  EXPECT_EQ(Bench.Drive().Tries(sim::Authority::User1), 0u);
  EXPECT_TRUE(Bench.Clean());
}

}  // namespace
