// Field quirks, each behind its own switch.
#include "tests/sim/SimDriveFixture.h"

using namespace testsupport;

namespace {

// Reads a big-endian header field of a raw answer: offset 8 is the outstanding data, 12 the
// minimum transfer and 16 the ComPacket length.
uint32_t Be32At(const Bytes &B, size_t At) {
  return ((uint32_t)B[At] << 24) | ((uint32_t)B[At + 1] << 16) | ((uint32_t)B[At + 2] << 8) | B[At + 3];
}

// These tests build their own drive, with one setting changed through With, instead of using the
// fixture. No TearDown looks at the violations for them, so they check the list themselves where
// it matters.
TEST(SimDriveQuirk, EmptyTokenPadding_FollowsTheStatusListInsideTheSubPacket) {
  sim::SimDrive Drive(With([](sim::DriveConfig &C) { C.emptyTokenPadding = true; }));
  Host H(Drive);
  ASSERT_EQ(0, H.StartSession(kAdminSp));
  Reply R = H.Get(kCPinMsid, 3, 3);
  EXPECT_EQ(0, R.Status);
  ASSERT_GE(R.Payload.size(), 8u);
  // The five tokens of the status list followed by three empty tokens. Receive skips the latter,
  // which is why the status above still reads 0.
  EXPECT_EQ(U({0xF0, 0x00, 0x00, 0x00, 0xF1, 0xFF, 0xFF, 0xFF}), Bytes(R.Payload.end() - 8, R.Payload.end()));
  EXPECT_TRUE(H.EndSession().EndOfSession);  // End of Session stays a lone FA
  EXPECT_TRUE(Drive.Violations().empty());
}

TEST(SimDriveQuirk, NotReadyPolls_AnswerHeadersWithOutstandingDataFirst) {
  sim::SimDrive Drive(With([](sim::DriveConfig &C) { C.notReadyPolls = 3; }));
  Host H(Drive);
  // Sent by hand, because Exchange would poll on through the very answers this test wants to see.
  Bytes F = Frame(0x07FE, 0, 0, CallPayload(kSmUid, kPropertiesUid, {}));
  F.resize(512, 0);
  ASSERT_EQ(EFI_SUCCESS, H.Send(1, 0x07FE, F));
  for (int Poll = 0; Poll < 3; Poll++) {
    // A single poll per call, so that each not-ready header can be looked at.
    Reply R = H.Receive(0x07FE, 512, 1);
    EXPECT_EQ(1u, Be32At(R.Raw, 8)) << "poll " << Poll;  // OutstandingData
    EXPECT_EQ(0u, Be32At(R.Raw, 16));                    // Length
  }
  EXPECT_EQ(0, H.Receive(0x07FE, 512, 1).Status);
  // Three not-ready answers and the real one.
  EXPECT_EQ(4u, Drive.ReceiveCount());
}

TEST(SimDriveQuirk, EraseExtraPolls_DelayOnlyTheErasingRevert) {
  sim::SimDrive Drive(With([](sim::DriveConfig &C) { C.eraseExtraPolls = 4; }));
  Host H(Drive);
  // A revert only erases while the Locking SP is active, so without this there would be no delay
  // to measure.
  Drive.ActivateLockingSp();
  ASSERT_EQ(0, H.StartSession(kAdminSp, kPsid, kPsidLabel));
  uint64_t Before = Drive.ReceiveCount();
  EXPECT_EQ(0, H.Method(kAdminSp, kRevertUid).Status);
  // Four extra polls and the one that brings the answer, all made inside the single Method call.
  EXPECT_EQ(Before + 5, Drive.ReceiveCount());
  EXPECT_EQ(1u, Drive.EraseCount());
  H.ForgetSession();  // the TPer ended it
  Before = Drive.ReceiveCount();
  EXPECT_EQ(0, H.Properties().Status);
  // Back to one receive per exchange: the delay was spent on the revert.
  EXPECT_EQ(Before + 1, Drive.ReceiveCount());
}

TEST(SimDriveQuirk, CloseSessionAfterRevert_AnswersWithCloseSessionButReverts) {
  sim::SimDrive Drive(With([](sim::DriveConfig &C) { C.closeSessionAfterRevert = true; }));
  Host H(Drive);
  Drive.ActivateLockingSp();
  ASSERT_EQ(0, H.StartSession(kAdminSp, kSid, kMsid));
  Reply R = H.Method(kAdminSp, kRevertUid);
  EXPECT_TRUE(R.CloseSession) << Hex(R.Payload);
  // The drive's own state has to be checked, since the answer no longer says that the revert took
  // place.
  EXPECT_EQ(8, Drive.LockingSpLifeCycle());
  EXPECT_EQ(1u, Drive.EraseCount());
  EXPECT_EQ(0u, Drive.OpenSessionCount());
  EXPECT_TRUE(Drive.Violations().empty());
}

TEST(SimDriveQuirk, SingleSessionLeak_SessionSurvivesTperResetUntilPowerCycle) {
  sim::SimDrive Drive(With([](sim::DriveConfig &C) {
    C.singleSessionLeak = true;
    C.maxSessions = 4;  // the quirk allows one whatever is configured
  }));
  Host H(Drive);
  ASSERT_EQ(0, H.StartSession(kAdminSp, kSid, kMsid));
  // Allows the reset by command; the TPer reset sent below depends on it.
  ASSERT_EQ(0, H.Set(kTperInfo, 8, Uint(1)).Status);
  H.ForgetSession();  // the host loses track of it
  // Protocol 2 with ComID 0x0004 is the TPer reset, which would normally end open sessions.
  EXPECT_EQ(EFI_SUCCESS, H.Send(2, 0x0004, Bytes(512, 0)));
  EXPECT_EQ(1u, Drive.OpenSessionCount());
  // The leaked session still takes the only place, so the drive refuses with 0x03 until the power
  // cycle.
  EXPECT_EQ(0x03, H.StartSession(kAdminSp));
  Drive.HardwareReset();
  EXPECT_EQ(0x03, H.StartSession(kAdminSp));
  Drive.PowerCycle();
  EXPECT_EQ(0, H.StartSession(kAdminSp));
  H.EndSession();
  EXPECT_TRUE(Drive.Violations().empty());
}

TEST(SimDriveQuirk, MaxSessions_AllowsThatManyReadSessionsAndOneWriterPerSp) {
  sim::SimDrive Drive(With([](sim::DriveConfig &C) { C.maxSessions = 2; }));
  Host A(Drive), B(Drive), Third(Drive);
  ASSERT_EQ(0, A.StartSession(kAdminSp));
  EXPECT_EQ(0x03, B.StartSession(kAdminSp));  // a second writer on the same SP
  // The last argument asks for a read-only session, which may stand beside the writer.
  EXPECT_EQ(0, B.StartSession(kAdminSp, {}, nullptr, false));
  // Refused although it only reads: A and B already use both sessions.
  EXPECT_EQ(0x03, Third.StartSession(kAdminSp, {}, nullptr, false));
  EXPECT_NE(A.Tsn(), B.Tsn());
  EXPECT_TRUE(B.EndSession().EndOfSession);
  EXPECT_TRUE(A.EndSession().EndOfSession);
}

TEST(SimDriveQuirk, MaxComPacketSize_ListedAsConfiguredOrLeftOut) {
  sim::SimDrive Large(With([](sim::DriveConfig &C) { C.maxComPacketSize = 0x100000; }));
  uint64_t Value = 0;
  ASSERT_TRUE(TperProperty(Host(Large).Properties(), "MaxComPacketSize", &Value));
  EXPECT_EQ(0x100000u, Value);

  sim::SimDrive Unlisted(With([](sim::DriveConfig &C) { C.listMaxComPacketSize = false; }));
  Reply R = Host(Unlisted).Properties();
  EXPECT_EQ(0, R.Status);
  EXPECT_FALSE(TperProperty(R, "MaxComPacketSize", &Value));
  // The host properties still carry it.
  std::string Payload(R.Payload.begin(), R.Payload.end());
  // Searches the raw payload, as TperProperty stops at the end of the TPer's list and never
  // reaches the host's.
  EXPECT_NE(std::string::npos, Payload.find("MaxComPacketSize"));
}

TEST(SimDriveQuirk, ProtocolListWithoutTcg_RefusesProtocolOne) {
  sim::SimDrive Drive(With([](sim::DriveConfig &C) { C.supportedProtocols = {0x00, 0xEE}; }));
  auto *P = Drive.Protocol();
  Bytes Buffer(512, 0xCC);
  UINTN Transfer = 0;
  // Protocol 0 asks for the list of supported security protocols.
  ASSERT_EQ(EFI_SUCCESS, P->ReceiveData(P, 0, 0, 0, 0, 512, Buffer.data(), &Transfer));
  // Six reserved bytes, a two-byte count of 2, then the protocols 00 and EE. The last zero shows
  // that the 0xCC fill after the list was overwritten.
  EXPECT_EQ(U({0, 0, 0, 0, 0, 0, 0x00, 0x02, 0x00, 0xEE, 0x00}), Bytes(Buffer.begin(), Buffer.begin() + 11));
  // Eight header bytes and two list entries; the zeroed rest of the buffer is not counted.
  EXPECT_EQ(10u, Transfer);
  EXPECT_EQ(EFI_DEVICE_ERROR, P->ReceiveData(P, 0, 0, 1, 0x0100, 512, Buffer.data(), &Transfer));
  // The refused call is recorded as a violation as well as failing.
  EXPECT_EQ(1u, Drive.Violations().size());
}

TEST(SimDriveQuirk, SmallReceiveBuffer_GetsTheSizeOfTheWaitingAnswer) {
  sim::SimDrive Drive;
  Host H(Drive);
  Bytes F = Frame(0x07FE, 0, 0, CallPayload(kSmUid, kPropertiesUid, {}));
  F.resize(512, 0);
  ASSERT_EQ(EFI_SUCCESS, H.Send(1, 0x07FE, F));
  // The waiting answer does not fit into 64 bytes, so the drive returns only a header that states
  // the size needed.
  Reply Small = H.Receive(0x07FE, 64, 1);
  uint32_t Waiting = Be32At(Small.Raw, 8);
  EXPECT_GT(Waiting, 64u);
  EXPECT_EQ(Waiting, Be32At(Small.Raw, 12));  // MinTransfer
  EXPECT_EQ(0u, Be32At(Small.Raw, 16));
  // The short attempt did not use up the answer; a large enough buffer still gets it.
  Reply Full = H.Receive(0x07FE, 512, 1);
  EXPECT_EQ(0, Full.Status);
  // The announced size covers the whole ComPacket, whose length field leaves out its own 20 header
  // bytes.
  EXPECT_EQ(Waiting, 20 + Be32At(Full.Raw, 16));
}

}  // namespace
