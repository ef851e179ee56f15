// Opal access control and parameter checks: what each authority may do, and
// the status a drive gives when it refuses.
#include "tests/sim/SimDriveFixture.h"

using namespace testsupport;

namespace {

// Tests on this fixture use its shared host and drive, except the call table, which builds its own
// pair for each row.
class SimDriveAccess : public DriveTest {};

// One row: a session is opened with Sp, Authority and Pin, then Method is called once on Object.
// Status belongs to that call; opening the session must itself succeed.
struct CallCase {
  const char *Name;
  // Decides which PINs are valid: kMsid on a factory drive, the reversed passwords once the setup
  // has run.
  bool Provisioned;
  Bytes Sp, Authority;  // empty authority: anonymous
  std::string Pin;      // as it goes on the wire
  Bytes Object, Method;
  Tokens Params;
  int Status;
};

// Builds the argument of a Set with one column. Values(3, x) becomes 1 = [ 3 = x ], where 0xF0 and
// 0xF1 open and close the list.
Tokens Values(uint32_t Column, const Tokens &Value) {
  Tokens V;
  V.Tok(0xF0).Named(Column, Value).Tok(0xF1);
  return Tokens().Named(1, V);
}
// Builds the cell block of a Get: name 3 holds the first column and name 4 the last, both
// included, so Columns(3, 3) asks for column 3 alone.
Tokens Columns(uint32_t First, uint32_t Last) { return Tokens().Tok(0xF0).Named(3, First).Named(4, Last).Tok(0xF1); }
// An ACE expression with a single authority: one named pair, the four-byte type first and the
// authority UID as its value. One operand needs no operator after it.
Tokens AceOf(const Bytes &Authority) {
  Tokens E;
  E.Tok(0xF0).Tok(0xF2).Atom(U({0, 0, 0x0C, 0x05})).Atom(Authority).Tok(0xF3).Tok(0xF1);
  return E;
}

// Rows refused for missing rights, or for an unknown method, expect 0x01; rows whose object or
// arguments are not acceptable expect 0x0C. Keeping the key of a locked range is the one 0x3F.
TEST_F(SimDriveAccess, MethodCalls_AnsweredWithTheStatusOfTheirRights) {
  // The setup stores the passwords reversed, so the sessions have to present them reversed too.
  const std::string Admin = Rev(kAdminPw), User = Rev(kUserPw);
  const CallCase Cases[] = {
      {"anybody sets the SID PIN", false, kAdminSp, {}, "", kCPinSid, kSetUid, Values(3, Atom(Text("x"))), 0x01},
      {"anybody reads the SID PIN", false, kAdminSp, {}, "", kCPinSid, kGetUid, Columns(3, 3), 0x01},
      {"anybody sets TPerInfo", false, kAdminSp, {}, "", kTperInfo, kSetUid, Values(8, Uint(1)), 0x01},
      {"SID sets TPerInfo", false, kAdminSp, kSid, kMsid, kTperInfo, kSetUid, Values(8, Uint(1)), 0x00},
      {"SID activates the Admin SP row", false, kAdminSp, kSid, kMsid, kAdminSp, kActivateUid, {}, 0x01},
      {"anybody activates", false, kAdminSp, {}, "", kLockingSp, kActivateUid, {}, 0x01},
      {"anybody reverts", false, kAdminSp, {}, "", kAdminSp, kRevertUid, {}, 0x01},
      {"PSID sets the SID PIN", false, kAdminSp, kPsid, kPsidLabel, kCPinSid, kSetUid, Values(3, Atom(Text("x"))),
       0x01},
      {"Revert with a parameter", false, kAdminSp, kSid, kMsid, kAdminSp, kRevertUid, Tokens().Named(0x060000, 1),
       0x0C},
      {"SID sets an unsupported mechanism", false, kAdminSp, kSid, kMsid, kDataRemoval, kSetUid, Values(1, Uint(4)),
       0x0C},
      {"SID sets a PIN of 33 bytes", false, kAdminSp, kSid, kMsid, kCPinSid, kSetUid,
       Values(3, Atom(Bytes(33, 'a'))), 0x0C},
      {"SID sets a PIN as an integer", false, kAdminSp, kSid, kMsid, kCPinSid, kSetUid, Values(3, Uint(5)), 0x0C},
      {"unknown object", false, kAdminSp, kSid, kMsid, U({0, 0, 0, 0x0B, 0, 0, 0x99, 0x99}), kSetUid,
       Values(3, Atom(Text("x"))), 0x0C},
      {"unknown method", false, kAdminSp, kSid, kMsid, kCPinSid, U({0, 0, 0, 6, 0, 0, 0, 0x99}), {}, 0x01},
      {"Get with a row on an object", false, kAdminSp, {}, "", kCPinMsid, kGetUid,
       Tokens().Tok(0xF0).Named(1, 0).Tok(0xF1), 0x0C},
      {"Set with a Where", false, kAdminSp, kSid, kMsid, kTperInfo, kSetUid,
       Tokens().Named(0, Tokens().Tok(0xF0).Tok(0xF1)).Named(1, Tokens().Tok(0xF0).Named(8, 1).Tok(0xF1)), 0x0C},
      {"user sets the Admin1 PIN", true, kLockingSp, kUser1, User, kCPinAdmin1, kSetUid, Values(3, Atom(Text("x"))),
       0x01},
      {"user sets its own PIN", true, kLockingSp, kUser1, User, kCPinUser1, kSetUid, Values(3, Atom(Text("x"))), 0x00},
      {"user sets User2's PIN", true, kLockingSp, kUser1, User, kCPinUser2, kSetUid, Values(3, Atom(Text("x"))),
       0x01},
      {"user enables User2", true, kLockingSp, kUser1, User, kUser2, kSetUid, Values(5, Uint(1)), 0x01},
      {"user reverts the Locking SP", true, kLockingSp, kUser1, User, kThisSp, kRevertSpUid, {}, 0x01},
      {"admin enables a user with 2", true, kLockingSp, kAdmin1, Admin, kUser2, kSetUid, Values(5, Uint(2)), 0x0C},
      {"admin sets LockOnReset to 7", true, kLockingSp, kAdmin1, Admin, kGlobalRange, kSetUid,
       Values(9, Tokens().Tok(0xF0).Uint(7).Tok(0xF1)), 0x0C},
      {"admin sets RangeStart of the global range", true, kLockingSp, kAdmin1, Admin, kGlobalRange, kSetUid,
       Values(3, Uint(0)), 0x01},
      {"admin sets a column that does not exist", true, kLockingSp, kAdmin1, Admin, kGlobalRange, kSetUid,
       Values(20, Uint(0)), 0x0C},
      {"admin names the SID in an ACE", true, kLockingSp, kAdmin1, Admin, kAceRd, kSetUid, Values(3, AceOf(kSid)),
       0x0C},
      {"admin writes an ACE with a dangling OR", true, kLockingSp, kAdmin1, Admin, kAceRd, kSetUid,
       Values(3, Tokens()
                     .Tok(0xF0)
                     .Tok(0xF2).Atom(U({0, 0, 0x0C, 0x05})).Atom(kUser1).Tok(0xF3)
                     .Tok(0xF2).Atom(U({0, 0, 0x04, 0x0E})).Uint(1).Tok(0xF3)
                     .Tok(0xF1)),
       0x0C},
      {"admin keeps the key of a locked range", true, kLockingSp, kAdmin1, Admin, kThisSp, kRevertSpUid,
       Tokens().Named(0x060000, 1), 0x3F},
      {"admin reverts the Admin SP from the Locking SP", true, kLockingSp, kAdmin1, Admin, kAdminSp, kRevertUid, {},
       0x0C},
      {"admin sets the same column twice", true, kLockingSp, kAdmin1, Admin, kGlobalRange, kSetUid,
       Tokens().Named(1, Tokens().Tok(0xF0).Named(7, 0).Named(7, 1).Tok(0xF1)), 0x0C},
  };
  for (const CallCase &C : Cases) {
    SCOPED_TRACE(C.Name);
    // A new drive for each row, because the accepted calls change state. A PIN set by one row
    // would otherwise spoil the login of the next.
    sim::SimDrive Drive;
    Host H(Drive);
    if (C.Provisioned) {
      ASSERT_EQ(0, H.StartSession(kAdminSp, kSid, kMsid));
      // The SID PIN has to be set before Activate, which copies it to Admin1. That copy is why
      // Admin can open the Locking SP below.
      ASSERT_EQ(0, H.Set(kCPinSid, 3, Atom(Reversed(kAdminPw))).Status);
      ASSERT_EQ(0, H.Method(kLockingSp, kActivateUid).Status);
      H.EndSession();
      ASSERT_EQ(0, H.StartSession(kLockingSp, kAdmin1, Admin));
      // Columns 5 and 7 are ReadLockEnabled and ReadLocked. They give the row that asks to keep
      // the key its locked range.
      ASSERT_EQ(0, H.Set(kGlobalRange, 5, Uint(1)).Status);
      ASSERT_EQ(0, H.Set(kGlobalRange, 7, Uint(1)).Status);
      // User1 starts disabled, so it must be enabled before the user rows can log in with it.
      ASSERT_EQ(0, H.Set(kUser1, 5, Uint(1)).Status);
      ASSERT_EQ(0, H.Set(kCPinUser1, 3, Atom(Reversed(kUserPw))).Status);
      H.EndSession();
    }
    // An empty authority opens the session without credentials instead of sending an empty PIN.
    int Open = C.Authority.empty() ? H.StartSession(C.Sp) : H.StartSession(C.Sp, C.Authority, C.Pin);
    ASSERT_EQ(0, Open) << Drive.Trace();
    Reply R = H.Method(C.Object, C.Method, C.Params);
    EXPECT_EQ(C.Status, R.Status) << Drive.Trace();
    // A refused call has an empty result and changes nothing visible here.
    if (C.Status != 0) EXPECT_EQ(U({0xF0, 0xF1, 0xF9, 0xF0, (uint8_t)C.Status, 0, 0, 0xF1}), R.Payload);
    H.EndSession();
    // A refusal is a normal answer, so even the rows that expect an error must leave the list of
    // violations empty.
    EXPECT_TRUE(Drive.Violations().empty()) << ::testing::PrintToString(Drive.Violations());
  }
}

// Pin is a pointer so that a row can tell no challenge at all (null) from a challenge with some
// content.
struct StartCase {
  const char *Name;
  Bytes Sp, Authority;
  const std::string *Pin;
  int Status;
};

// An SP that cannot be opened, or an authority from another SP, gives 0x0C. A credential that is
// not accepted gives 0x01, and so does a class authority, even with the right PIN.
TEST_F(SimDriveAccess, StartSession_RefusalsOnAFactoryDrive) {
  // Named strings, because the table keeps their addresses and they must live as long as it does.
  const std::string Wrong = "not-the-msid", Msid = kMsid;
  const StartCase Cases[] = {
      {"inactive Locking SP", kLockingSp, kAdmin1, &Msid, 0x0C},
      {"unknown SP", U({0, 0, 2, 5, 0, 0, 0, 9}), {}, nullptr, 0x0C},
      {"Locking SP authority on the Admin SP", kAdminSp, kAdmin1, &Msid, 0x0C},
      {"class authority", kAdminSp, kAdmins, &Msid, 0x01},
      {"wrong PIN", kAdminSp, kSid, &Wrong, 0x01},
      {"no challenge for the SID", kAdminSp, kSid, nullptr, 0x01},
      {"MSID sent reversed", kAdminSp, kSid, nullptr, 0x01},
  };
  for (const StartCase &C : Cases) {
    SCOPED_TRACE(C.Name);
    // This row is picked out by its name, so the text here and in the table must stay equal. Its
    // null Pin is not used; the reversed MSID is sent instead.
    if (std::string(C.Name) == "MSID sent reversed") {
      EXPECT_EQ(C.Status, host.StartSession(C.Sp, C.Authority, Rev(kMsid)));
      continue;
    }
    Bytes Pin = C.Pin != nullptr ? Text(*C.Pin) : Bytes();
    EXPECT_EQ(C.Status, host.StartSession(C.Sp, C.Authority, C.Pin != nullptr ? &Pin : nullptr));
    // A session left behind by a refusal would make the following StartSession calls answer busy.
    EXPECT_EQ(0u, drive.OpenSessionCount());
  }
}

// The second host is refused both without credentials and with the right SID PIN, so the open
// session is what counts. Once it ends, the same call succeeds.
TEST_F(SimDriveAccess, StartSession_WhileASessionIsOpen_IsSpBusy) {
  ASSERT_EQ(0, host.StartSession(kAdminSp));
  Host Second(drive);
  EXPECT_EQ(0x03, Second.StartSession(kAdminSp));
  EXPECT_EQ(0x03, Second.StartSession(kAdminSp, kSid, kMsid));
  EXPECT_TRUE(host.EndSession().EndOfSession);
  EXPECT_EQ(0, Second.StartSession(kAdminSp, kSid, kMsid));
  Second.EndSession();
}

TEST_F(SimDriveAccess, Get_ReturnsOnlyTheColumnsTheAuthorityMayRead) {
  Provision();
  ASSERT_EQ(0, host.StartSession(kLockingSp, kAdmin1, Rev(kAdminPw)));
  // A range that includes unreadable columns still succeeds; those columns are just absent from
  // the reply.
  Reply R = host.Get(kCPinAdmin1, 0, 31);
  ASSERT_EQ(0, R.Status);
  std::vector<Tok> Value;
  EXPECT_FALSE(GetColumn(R, 3, &Value)) << "PIN must never be readable";
  ASSERT_TRUE(GetColumn(R, 6, &Value));
  EXPECT_EQ(0u, Value.at(0).Value);  // Tries
  R = host.Get(kUser1, 5, 5);
  ASSERT_TRUE(GetColumn(R, 5, &Value));
  EXPECT_EQ(0u, Value.at(0).Value);  // User1 starts disabled
  R = host.Get(kGlobalRange, 5, 9);
  ASSERT_TRUE(GetColumn(R, 9, &Value));
  // The value is a list, so its markers count as tokens: index 0 opens it, 1 and 2 are the items 0
  // and 3, and index 3 closes it.
  ASSERT_EQ(4u, Value.size());  // F0 00 03 F1
  EXPECT_EQ(3u, Value[2].Value);
  host.EndSession();

  // Anybody sees the User1 row but not its Enabled column.
  Host Anonymous(drive);
  ASSERT_EQ(0, Anonymous.StartSession(kLockingSp));
  R = Anonymous.Get(kUser1, 0, 5);
  ASSERT_EQ(0, R.Status);
  EXPECT_TRUE(GetColumn(R, 0, &Value));
  EXPECT_FALSE(GetColumn(R, 5, &Value));
  // Unlike the partial answer above, this request for one protected column is refused outright.
  EXPECT_EQ(0x01, Anonymous.Get(kGlobalRange, 7, 7).Status);
  Anonymous.EndSession();
}

TEST_F(SimDriveAccess, LifeCycleAndMechanism_ReadableByAnybodyOnTheAdminSp) {
  ASSERT_EQ(0, host.StartSession(kAdminSp, kAnybody));
  std::vector<Tok> Value;
  ASSERT_TRUE(GetColumn(host.Get(kLockingSp, 6, 6), 6, &Value));
  // Column 6 is the life cycle state; 8 is Manufactured-Inactive, since nothing has activated the
  // Locking SP yet.
  EXPECT_EQ(8u, Value.at(0).Value);
  ASSERT_TRUE(GetColumn(host.Get(kDataRemoval, 1, 1), 1, &Value));
  EXPECT_EQ(1u, Value.at(0).Value);
  host.EndSession();
}

TEST_F(SimDriveAccess, Activate_CopiesTheSidPinToAdmin1AndIsIdempotent) {
  ASSERT_EQ(0, SetIn(kAdminSp, kSid, kMsid, kCPinSid, 3, Atom(Text("first"))));
  ASSERT_EQ(0, host.StartSession(kAdminSp, kSid, "first"));
  ASSERT_EQ(0, host.Method(kLockingSp, kActivateUid).Status);
  // The SID PIN differs between the two activations. If the second one copied it again, Admin1
  // would end up with "second".
  ASSERT_EQ(0, host.Set(kCPinSid, 3, Atom(Text("second"))).Status);
  ASSERT_EQ(0, host.Method(kLockingSp, kActivateUid).Status);  // already Manufactured: no effect
  host.EndSession();
  EXPECT_EQ(Text("first"), drive.Pin(sim::Authority::Admin1));
  EXPECT_FALSE(drive.AuthorityEnabled(sim::Authority::User1));
  // After activation only the Admins class may change WriteLocked.
  EXPECT_EQ(std::vector<sim::Authority>{sim::Authority::Admins}, drive.AceAuthorities(sim::LockAce::WriteLocked));
}

}  // namespace

namespace {

// Without the feature the row is answered like an unknown object, 0x0C and not a missing right,
// and Level 0 leaves out descriptor 0x0404.
TEST(SimDriveObjects, DataRemovalMechanism_ExistsOnlyWithTheFeature) {
  sim::SimDrive Drive(With([](sim::DriveConfig &C) { C.dataRemovalFeature = false; }));
  Host H(Drive);
  ASSERT_EQ(0, H.StartSession(kAdminSp));
  EXPECT_EQ(0x0C, H.Get(kDataRemoval, 1, 1).Status);
  H.EndSession();
  EXPECT_TRUE(Feature(Level0(Drive), 0x0404).empty());
}

}  // namespace
