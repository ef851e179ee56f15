// The main life of a drive, driven by the tests' own host: discovery,
// ownership, activation, locking set-up, relock on power cycle, unlocks by
// the administrator and the user, and the two reverts.
#include <gtest/gtest.h>

#include "tests/sim/SimDriveFixture.h"

using namespace testsupport;

namespace {

// Follows one drive from its factory state through provisioning, unlocking and reverting. Every
// test gets a fresh drive, and those that need an owned and locked one call Provision first, which
// closes its own sessions. TearDown then checks that the exchanges caused no violation.
class SimDriveFlow : public DriveTest {};

TEST_F(SimDriveFlow, FreshDrive_Discovery_ReportsOpal2WithLockingSupportedOnly) {
  Bytes L0 = Level0(drive);
  ASSERT_FALSE(L0.empty());
  Bytes Tper = Feature(L0, 0x0001);
  // Feature returns the four header bytes together with the body, so a length byte of 0x0C makes
  // 16.
  ASSERT_EQ(16u, Tper.size());
  EXPECT_EQ(U({0x00, 0x01, 0x10, 0x0C, 0x11}), Bytes(Tper.begin(), Tper.begin() + 5));
  Bytes Locking = Feature(L0, 0x0002);
  ASSERT_EQ(16u, Locking.size());
  EXPECT_EQ(0x09, Locking[4]);  // supported, media encryption
  Bytes Opal = Feature(L0, 0x0203);
  ASSERT_EQ(20u, Opal.size());
  // After the header come base ComID 07FE, a count of one ComID, the range crossing byte, then 4
  // administrators and 8 users.
  EXPECT_EQ(U({0x02, 0x03, 0x10, 0x10, 0x07, 0xFE, 0x00, 0x01, 0x00, 0x00, 0x04, 0x00, 0x08, 0x00, 0x00}),
            Bytes(Opal.begin(), Opal.begin() + 15));
  Bytes BlockSid = Feature(L0, 0x0402);
  ASSERT_EQ(16u, BlockSid.size());
  EXPECT_EQ(0x00, BlockSid[4]);  // SID PIN is the MSID, not blocked
  Bytes Removal = Feature(L0, 0x0404);
  ASSERT_EQ(36u, Removal.size());
  EXPECT_EQ(U({0x03, 0x00, 0x00, 0x00, 0x00, 0x05}), Bytes(Removal.begin() + 6, Removal.begin() + 12));
  EXPECT_EQ(32u, Feature(L0, 0x0003).size());  // Geometry
}

TEST_F(SimDriveFlow, Properties_AnswersTperAndHostProperties) {
  Reply R = host.Properties();
  ASSERT_EQ(0, R.Status) << Hex(R.Payload);
  // Properties is exchanged outside any session, so the answer carries session number zero.
  EXPECT_EQ(0u, R.Tsn);
  uint64_t Max = 0;
  ASSERT_TRUE(TperProperty(R, "MaxComPacketSize", &Max));
  EXPECT_EQ(2048u, Max);
  std::vector<Tok> T = Decode(R.Payload);
  ASSERT_GE(T.size(), 5u);
  // The answer is itself a method call from the session manager, which puts the method UID at
  // token 2.
  EXPECT_EQ(kPropertiesUid, T[2].Data);
  EXPECT_LE(R.Raw.size(), 512u);
}

TEST_F(SimDriveFlow, AnonymousSession_ReadsMsidInDriveOrder) {
  ASSERT_EQ(0, host.StartSession(kAdminSp));
  EXPECT_NE(0u, host.Tsn());
  // StartSession proposes host session number 1 and the drive echoes it, while the drive picks the
  // TPer session number itself.
  EXPECT_EQ(1u, host.Hsn());
  Reply R = host.Get(kCPinMsid, 3, 3);
  ASSERT_EQ(0, R.Status);
  std::vector<Tok> Pin;
  ASSERT_TRUE(GetColumn(R, 3, &Pin)) << Hex(R.Payload);
  // GetColumn returns everything between the column number and its closing token; a PIN is a
  // single byte atom.
  ASSERT_EQ(1u, Pin.size());
  EXPECT_EQ(Text(kMsid), Pin[0].Data);
  Reply End = host.EndSession();
  EXPECT_TRUE(End.EndOfSession);
  EXPECT_EQ(0u, drive.OpenSessionCount());
}

TEST_F(SimDriveFlow, Provisioning_LeavesTheGlobalRangeLockedAndReportsIt) {
  Provision();
  EXPECT_EQ(Reversed(kAdminPw), drive.Pin(sim::Authority::Sid));
  // Provision sets only the SID's PIN. Admin1 has the same one because activation copies it to the
  // Locking SP.
  EXPECT_EQ(Reversed(kAdminPw), drive.Pin(sim::Authority::Admin1));
  // 9 is the life cycle of the activated Locking SP; it reads 8 once reverted.
  EXPECT_EQ(9, drive.LockingSpLifeCycle());
  EXPECT_TRUE(drive.ReadLocked() && drive.WriteLocked() && drive.ReadLockEnabled() && drive.WriteLockEnabled());
  EXPECT_EQ(U({0, 3}), drive.LockOnReset());
  EXPECT_TRUE(drive.ProgrammaticResetEnabled());
  Bytes L0 = Level0(drive);
  EXPECT_EQ(0x0F, Feature(L0, 0x0002)[4]);  // supported, enabled, locked, encryption
  EXPECT_EQ(0x01, Feature(L0, 0x0402)[4]);  // SID PIN differs from the MSID
}

TEST_F(SimDriveFlow, Unlock_ThenPowerCycle_RelocksTheGlobalRange) {
  Provision();
  ASSERT_EQ(0, host.StartSession(kLockingSp, kAdmin1, Rev(kAdminPw)));
  EXPECT_EQ(0, host.Set(kGlobalRange, 7, Uint(0)).Status);
  EXPECT_EQ(0, host.Set(kGlobalRange, 8, Uint(0)).Status);
  host.EndSession();
  EXPECT_FALSE(drive.ReadLocked() || drive.WriteLocked());
  // 0x0F without the locked bit 0x04 gives 0x0B; locking stays enabled.
  EXPECT_EQ(0x0B, Feature(Level0(drive), 0x0002)[4]);
  // Provision put reset type 0, the power cycle, into LockOnReset, so both locks come back
  // although they were cleared.
  drive.PowerCycle();
  EXPECT_TRUE(drive.ReadLocked() && drive.WriteLocked());
}

TEST_F(SimDriveFlow, UserUnlock_NeedsEnabledUserAndRewrittenAces) {
  Provision();
  ASSERT_EQ(0, host.StartSession(kLockingSp, kAdmin1, Rev(kAdminPw)));
  // The user must be enabled and have a PIN before the session below can open as User1.
  EXPECT_EQ(0, host.Set(kUser1, 5, Uint(1)).Status);
  EXPECT_EQ(0, host.Set(kCPinUser1, 3, Atom(Reversed(kUserPw))).Status);
  host.EndSession();
  EXPECT_TRUE(drive.AuthorityEnabled(sim::Authority::User1));

  // With the default ACEs only Admins may clear the locks.
  ASSERT_EQ(0, host.StartSession(kLockingSp, kUser1, Rev(kUserPw)));
  // The session opened, so the login is good; the refusal comes from the access control on the
  // column.
  EXPECT_EQ(1, host.Set(kGlobalRange, 7, Uint(0)).Status);
  host.EndSession();

  ASSERT_EQ(0, host.StartSession(kLockingSp, kAdmin1, Rev(kAdminPw)));
  // Each lock column has its own ACE, so rewriting one would leave the other closed to the user.
  for (const Bytes &Ace : {kAceRd, kAceWr}) {
    EXPECT_EQ(0, host.Set(Ace, 3, User1OrUser2()).Status) << drive.Trace();
  }
  host.EndSession();
  // The expression is kept in postfix order, as sent: both operands, then the operator.
  EXPECT_EQ("User1 User2 OR", drive.AceExpression(sim::LockAce::ReadLocked));

  ASSERT_EQ(0, host.StartSession(kLockingSp, kUser1, Rev(kUserPw)));
  EXPECT_EQ(0, host.Set(kGlobalRange, 7, Uint(0)).Status);
  EXPECT_EQ(0, host.Set(kGlobalRange, 8, Uint(0)).Status);
  EXPECT_EQ(1, host.Set(kGlobalRange, 5, Uint(0)).Status);  // the enable columns stay the Admins'
  host.EndSession();
  EXPECT_FALSE(drive.ReadLocked() || drive.WriteLocked());

  // The Admins keep their own right to the lock columns.
  ASSERT_EQ(0, host.StartSession(kLockingSp, kAdmin1, Rev(kAdminPw)));
  EXPECT_EQ(0, host.Set(kGlobalRange, 7, Uint(1)).Status);
  host.EndSession();
}

TEST_F(SimDriveFlow, RevertSp_KeepingTheKey_AnswersThenEndsTheSession) {
  Provision();
  ASSERT_EQ(0, host.StartSession(kLockingSp, kAdmin1, Rev(kAdminPw)));
  EXPECT_EQ(0, host.Set(kGlobalRange, 7, Uint(0)).Status);
  EXPECT_EQ(0, host.Set(kGlobalRange, 8, Uint(0)).Status);
  Reply R = host.Method(kThisSp, kRevertSpUid, Tokens().Named(0x060000, 1));
  EXPECT_EQ(0, R.Status);
  // The normal method answer arrives first, although the drive has closed the session by then.
  EXPECT_FALSE(R.CloseSession);
  EXPECT_EQ(0u, drive.OpenSessionCount());
  // The drive has already ended the session. Sending End of Session now would be recorded as a
  // violation, so only the host's numbers are dropped.
  host.ForgetSession();
  EXPECT_EQ(8, drive.LockingSpLifeCycle());
  // The parameter 0x060000 sent with the call keeps the key, so nothing is erased.
  EXPECT_EQ(0u, drive.EraseCount());
  // The Admin SP still has the owner's SID.
  ASSERT_EQ(0, host.StartSession(kAdminSp, kSid, Rev(kAdminPw)));
  EXPECT_EQ(0, host.Method(kAdminSp, kRevertUid).Status);
  host.ForgetSession();
  EXPECT_EQ(Text(kMsid), drive.Pin(sim::Authority::Sid));
  EXPECT_EQ(0u, drive.EraseCount());  // the Locking SP was already inactive
}

TEST_F(SimDriveFlow, PsidRevert_OfAnActiveDrive_ErasesAndRestoresFactoryState) {
  Provision();
  // The PSID is sent as printed, without the reversal that passwords get.
  ASSERT_EQ(0, host.StartSession(kAdminSp, kPsid, kPsidLabel));
  Reply R = host.Method(kAdminSp, kRevertUid);
  EXPECT_EQ(0, R.Status);
  host.ForgetSession();
  // The Locking SP is still active here, so this revert erases, unlike the one that follows a
  // RevertSP.
  EXPECT_EQ(1u, drive.EraseCount());
  EXPECT_EQ(8, drive.LockingSpLifeCycle());
  EXPECT_EQ(Text(kMsid), drive.Pin(sim::Authority::Sid));
  EXPECT_FALSE(drive.ProgrammaticResetEnabled());
  // The same value a fresh drive reports: supported and media encryption, neither enabled nor
  // locked.
  EXPECT_EQ(0x09, Feature(Level0(drive), 0x0002)[4]);
}

}  // namespace

namespace {

// Checks the drive's text trace, which has to stay readable without giving away PINs.
class SimDriveTrace : public DriveTest {};

TEST_F(SimDriveTrace, NamesObjectsAndMethodsButShowsCredentialsOnlyAsLengths) {
  Provision();
  ASSERT_EQ(0, host.StartSession(kLockingSp, kAdmin1, Rev(kAdminPw)));
  ASSERT_EQ(0, host.Set(kAceRd, 3, User1OrUser2()).Status);
  host.EndSession();
  std::string Trace = drive.Trace();
  // The password is looked for in both orders, since the drive receives it reversed.
  for (const std::string &Secret : {kMsid, kAdminPw, Rev(kAdminPw)}) {
    EXPECT_EQ(std::string::npos, Trace.find(Secret)) << Secret;
  }
  // Eight bytes is the length of the owner password that Provision set.
  EXPECT_NE(std::string::npos, Trace.find("C_PIN_SID.Set PIN(3)=<8 bytes>")) << Trace;
  // Thirty-two bytes is the length of the MSID, the challenge of Provision's first session.
  EXPECT_NE(std::string::npos, Trace.find("HostChallenge=<32 bytes> HostSigningAuthority=SID"));
  EXPECT_NE(std::string::npos,
            Trace.find("ACE_Locking_GlobalRange_Set_RdLocked.Set BooleanExpr(3)=[[00 00 0C 05]=User1, "
                       "[00 00 0C 05]=User2, [00 00 04 0E]=1]"))
      << Trace;
  EXPECT_NE(std::string::npos, Trace.find("Locking_GlobalRange.Set LockOnReset(9)=[0, 3]"));
}

}  // namespace
