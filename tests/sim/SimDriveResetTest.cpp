// Reset-type commands and resets: TPer Reset, Block SID, power cycle and
// hardware reset.
#include "tests/sim/SimDriveFixture.h"

using namespace testsupport;

namespace {

// Sends TPer Reset and Block SID through the fixture's host and checks what the simulated drive
// keeps or loses, next to power cycles and hardware resets triggered directly on the drive. Tests
// first bring the drive into a state worth losing, such as an open session, an unlocked range or
// failed tries, then apply one event and read the result both from the drive's own counters and
// through the host. Expected protocol violations are checked before they are cleared.
class SimDriveReset : public DriveTest {
 protected:
  EFI_STATUS TperReset() { return host.Send(2, 0x0004, Bytes(512, 0)); }
  // Byte 0 selects which events besides a power cycle lift the block: 0x00 adds none, 0x01 adds
  // the hardware reset.
  EFI_STATUS BlockSid(uint8_t ClearEvents) {
    Bytes Payload(512, 0);
    Payload[0] = ClearEvents;
    return host.Send(2, 0x0005, Payload);
  }
};

TEST_F(SimDriveReset, TperReset_WhenEnabled_AbortsSessionsAndRelocksProgrammatic) {
  Provision();
  ASSERT_EQ(0, UnlockAsAdmin());
  // Leaves a session open on purpose, so that the reset has something to abort.
  ASSERT_EQ(0, host.StartSession(kAdminSp));
  EXPECT_EQ(EFI_SUCCESS, TperReset());
  EXPECT_EQ(0u, drive.OpenSessionCount());
  EXPECT_TRUE(drive.ReadLocked() && drive.WriteLocked());
  EXPECT_EQ(1u, drive.TperResetCount());
  EXPECT_EQ(0x0F, LockingByte());
  // The aborted session's numbers now name no session: the packet is dropped.
  Reply R = host.Get(kCPinMsid, 3, 3);
  EXPECT_TRUE(R.Empty);
  ASSERT_EQ(1u, drive.Violations().size());
  EXPECT_NE(std::string::npos, drive.Violations()[0].find("not open"));
  drive.ClearViolations();
}

TEST_F(SimDriveReset, TperReset_WithoutLockOnResetProgrammatic_LeavesRangeUnlocked) {
  Provision();
  ASSERT_EQ(0, host.StartSession(kLockingSp, kAdmin1, Rev(kAdminPw)));
  // Column 9 becomes the list [0], which keeps the power cycle as a locking event and leaves out
  // the programmatic reset.
  ASSERT_EQ(0, host.Set(kGlobalRange, 9, Tokens().Tok(0xF0).Uint(0).Tok(0xF1)).Status);
  host.EndSession();
  ASSERT_EQ(0, UnlockAsAdmin());
  EXPECT_EQ(EFI_SUCCESS, TperReset());
  // With || inside EXPECT_FALSE both locks must be off, just as && inside EXPECT_TRUE demands both
  // on.
  EXPECT_FALSE(drive.ReadLocked() || drive.WriteLocked());
  drive.PowerCycle();
  EXPECT_TRUE(drive.ReadLocked() && drive.WriteLocked());
}

TEST_F(SimDriveReset, TperReset_WhenNotEnabled_IsRefusedAndChangesNothing) {
  // There is no Provision() here, so TPer Reset is still disabled; the session must survive the
  // refusal and end normally.
  ASSERT_EQ(0, host.StartSession(kAdminSp));
  EXPECT_EQ(EFI_DEVICE_ERROR, TperReset());
  EXPECT_EQ(1u, drive.OpenSessionCount());
  EXPECT_EQ(0u, drive.TperResetCount());
  EXPECT_TRUE(host.EndSession().EndOfSession);
}

TEST_F(SimDriveReset, BlockSid_BlocksSidUntilPowerCycle) {
  EXPECT_EQ(EFI_SUCCESS, BlockSid(0x00));
  EXPECT_TRUE(drive.SidBlocked());
  EXPECT_EQ(0x02, BlockSidByte(4));
  EXPECT_EQ(0x00, BlockSidByte(5));
  // The PIN is right, as the same call after the power cycle shows, so 0x12 comes from the block
  // alone.
  EXPECT_EQ(0x12, host.StartSession(kAdminSp, kSid, kMsid));
  EXPECT_EQ(0, host.StartSession(kAdminSp));  // anonymous sessions are not affected
  host.EndSession();
  drive.HardwareReset();  // not among the clear events asked for
  EXPECT_TRUE(drive.SidBlocked());
  drive.PowerCycle();
  EXPECT_FALSE(drive.SidBlocked());
  EXPECT_EQ(0, host.StartSession(kAdminSp, kSid, kMsid));
  host.EndSession();
}

TEST_F(SimDriveReset, BlockSid_WithHardwareResetClearEvent_LiftedByHardwareReset) {
  EXPECT_EQ(EFI_SUCCESS, BlockSid(0x01));
  EXPECT_EQ(0x02, BlockSidByte(4));
  EXPECT_EQ(0x01, BlockSidByte(5));
  drive.HardwareReset();
  EXPECT_FALSE(drive.SidBlocked());
  EXPECT_EQ(0x00, BlockSidByte(4));
}

TEST_F(SimDriveReset, BlockSid_OnDriveWithoutTheFeature_IsRefusedAsViolation) {
  // The fixture's drive has the feature, so this test needs its own drive and host.
  sim::SimDrive Plain(With([](sim::DriveConfig &C) { C.blockSidFeature = false; }));
  Host H(Plain);
  EXPECT_EQ(EFI_DEVICE_ERROR, H.Send(2, 0x0005, Bytes(512, 0)));
  EXPECT_FALSE(Plain.SidBlocked());
  EXPECT_TRUE(Feature(Level0(Plain), 0x0402).empty());
  EXPECT_EQ(1u, Plain.Violations().size());
}

TEST_F(SimDriveReset, PowerCycle_ClearsTriesAndLockOut) {
  for (int I = 0; I < 5; I++) EXPECT_EQ(0x01, host.StartSession(kAdminSp, kSid, "wrong"));
  EXPECT_EQ(0x12, host.StartSession(kAdminSp, kSid, kMsid));  // locked out, even with the right PIN
  // The sixth attempt was refused without being counted, so the count stays at five.
  EXPECT_EQ(5u, drive.Tries(sim::Authority::Sid));
  drive.PowerCycle();
  EXPECT_EQ(0u, drive.Tries(sim::Authority::Sid));
  EXPECT_EQ(0, host.StartSession(kAdminSp, kSid, kMsid));
  host.EndSession();
}

TEST_F(SimDriveReset, SuccessfulAuthentication_ResetsTheTryCount) {
  EXPECT_EQ(0x01, host.StartSession(kAdminSp, kSid, "wrong"));
  EXPECT_EQ(1u, drive.Tries(sim::Authority::Sid));
  ASSERT_EQ(0, host.StartSession(kAdminSp, kSid, kMsid));
  host.EndSession();
  EXPECT_EQ(0u, drive.Tries(sim::Authority::Sid));
}

}  // namespace
