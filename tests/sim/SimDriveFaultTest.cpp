// Fault injection: forced method statuses, CloseSession instead of an
// answer, failing transport calls, and cut or lying responses.
#include "tests/sim/SimDriveFixture.h"

using namespace testsupport;

namespace {

// Each test arms one fault on the fixture's drive, runs an exchange through the host, then checks
// both the answer and the drive's own state. The fixture's TearDown fails a test that leaves
// violations behind, so a test that provokes one has to clear it.
class SimDriveFault : public DriveTest {};

// Reads a big-endian length field out of a raw answer; B must hold at least At + 4 bytes.
uint32_t Be32At(const Bytes &B, size_t At) {
  return ((uint32_t)B[At] << 24) | ((uint32_t)B[At + 1] << 16) | ((uint32_t)B[At + 2] << 8) | B[At + 3];
}

TEST_F(SimDriveFault, ForcedStatusOnStartSession_AnswersInSyncSessionShapeAndOpensNothing) {
  drive.ForceStatusOnMethod(1, 0x12);
  // Sent through Exchange because StartSession would hand back the status alone, and the shape of
  // the answer matters here.
  Reply R = host.Exchange(CallPayload(kSmUid, kStartSessionUid, Tokens().Uint(1).Atom(kAdminSp).Uint(1)));
  EXPECT_EQ(0x12, R.Status);
  std::vector<Tok> T = Decode(R.Payload);
  // Token 0 is the call token F8, token 1 the session manager's UID and token 2 the method UID.
  ASSERT_GE(T.size(), 3u);
  EXPECT_EQ(kSyncSessionUid, T[2].Data);
  EXPECT_EQ(0u, drive.OpenSessionCount());
  EXPECT_EQ(0, host.StartSession(kAdminSp));  // one call only
  host.EndSession();
}

TEST_F(SimDriveFault, ForcedStatusOnSet_LeavesTheValueUnchanged) {
  ASSERT_EQ(0, host.StartSession(kAdminSp, kSid, kMsid));
  drive.ForceStatusOnMethod(1, 0x01);
  Reply R = host.Set(kCPinSid, 3, Atom(Text("new")));
  // An empty result list F0 F1, the end-of-data token F9, then a status list whose first entry is
  // the forced 0x01.
  EXPECT_EQ(U({0xF0, 0xF1, 0xF9, 0xF0, 0x01, 0x00, 0x00, 0xF1}), R.Payload);
  EXPECT_EQ(Text(kMsid), drive.Pin(sim::Authority::Sid));
  EXPECT_EQ(1u, drive.OpenSessionCount());
  host.EndSession();
}

TEST_F(SimDriveFault, ForcedStatus_CountsFromNowAcrossSessionManagerAndSpCalls) {
  drive.ForceStatusOnMethod(3, 0x3F);  // Properties, StartSession, then the Get
  EXPECT_EQ(0, host.Properties().Status);
  ASSERT_EQ(0, host.StartSession(kAdminSp));
  EXPECT_EQ(0x3F, host.Get(kCPinMsid, 3, 3).Status);
  EXPECT_EQ(0, host.Get(kCPinMsid, 3, 3).Status);
  host.EndSession();
  // Properties, StartSession and two Gets, the forced one included. End of Session is a lone token
  // and not a method call, so it does not count.
  EXPECT_EQ(4u, drive.MethodCount());
}

TEST_F(SimDriveFault, CloseSessionOnMethod_AbortsTheSessionWithoutRunningTheCall) {
  ASSERT_EQ(0, host.StartSession(kAdminSp, kSid, kMsid));
  drive.CloseSessionOnMethod(1);
  Reply R = host.Set(kCPinSid, 3, Atom(Text("new")));
  EXPECT_TRUE(R.CloseSession);
  EXPECT_EQ(0u, drive.OpenSessionCount());
  EXPECT_EQ(Text(kMsid), drive.Pin(sim::Authority::Sid));
  // An End of Session for the aborted session names no session any more.
  EXPECT_TRUE(host.EndSession().Empty);
  EXPECT_EQ(1u, drive.Violations().size());
  // Without this the fixture's TearDown would report the provoked violation as a failure.
  drive.ClearViolations();
}

TEST_F(SimDriveFault, FailTransportCall_FailsTheNthCallOfTheChosenKind) {
  // Counts receives only, so the sends in between do not bring the fault closer.
  drive.FailTransportCall(2, EFI_DEVICE_ERROR, sim::TransportCall::Receive);
  EXPECT_EQ(0, host.Properties().Status);     // send, receive 1
  Reply R = host.Properties();                // send, receive 2 fails
  EXPECT_EQ(EFI_DEVICE_ERROR, R.Transport);
  EXPECT_EQ(0, host.Receive(0x07FE).Status);  // the answer is still waiting

  // With no kind named, the send is the next transport call and takes the fault; ExchangeFrame
  // then returns without receiving.
  drive.FailTransportCall(1, EFI_TIMEOUT);
  EXPECT_EQ(EFI_TIMEOUT, host.Properties().Transport);  // the send itself
  EXPECT_TRUE(host.Receive(0x07FE).Empty);
}

TEST_F(SimDriveFault, TruncateNextResponse_CutsOneAnswer) {
  drive.TruncateNextResponse(30);
  Bytes F = Frame(0x07FE, 0, 0, CallPayload(kSmUid, kPropertiesUid, {}));
  F.resize(512, 0);
  ASSERT_EQ(EFI_SUCCESS, host.Send(1, 0x07FE, F));
  // The 0xEE fill shows which bytes the drive wrote: the tail after the cut must come back as
  // zeros, 512 - 30 = 482 of them.
  Bytes Buffer(512, 0xEE);
  UINTN Transfer = 0;
  auto *P = drive.Protocol();
  // 0xFE07 is ComID 0x07FE with its bytes swapped, the form Host::Send also passes on.
  ASSERT_EQ(EFI_SUCCESS, P->ReceiveData(P, 0, 0, 1, 0xFE07, 512, Buffer.data(), &Transfer));
  EXPECT_EQ(30u, Transfer);
  EXPECT_NE(0u, Be32At(Buffer, 16));  // the header still claims the whole answer
  EXPECT_EQ(Bytes(482, 0), Bytes(Buffer.begin() + 30, Buffer.end()));
  EXPECT_EQ(0, host.Properties().Status);
}

TEST_F(SimDriveFault, LieInNextResponseLength_WritesTheChosenHeaderOnly) {
  // The offsets are those where Frame writes the three length fields.
  const struct {
    sim::Header Header;
    size_t Offset;
  } Cases[] = {{sim::Header::ComPacket, 16}, {sim::Header::Packet, 40}, {sim::Header::SubPacket, 52}};
  for (const auto &C : Cases) {
    drive.LieInNextResponseLength(C.Header, 0x1000);
    Reply R = host.Properties();
    // Looks at Raw because Receive gives no payload when the SubPacket length, here 4096, exceeds
    // the 456 bytes after the headers.
    EXPECT_EQ(0x1000u, Be32At(R.Raw, C.Offset));
    Reply Honest = host.Properties();
    EXPECT_NE(0x1000u, Be32At(Honest.Raw, C.Offset));
  }
}

TEST_F(SimDriveFault, BoundInterface_ReachesTheDriveUntilItIsGone) {
  EFI_STORAGE_SECURITY_COMMAND_PROTOCOL Embedded{};
  Bytes Buffer(512, 0);
  UINTN Transfer = 0;
  {
    sim::SimDrive Other(With([](sim::DriveConfig &C) { C.mediaId = 9; }));
    Other.BindInterface(&Embedded);
    EXPECT_EQ(EFI_SUCCESS, Embedded.ReceiveData(&Embedded, 9, 0, 1, 0x0100, 512, Buffer.data(), &Transfer));
    EXPECT_EQ(1u, Other.ReceiveCount());
  }
  // Other was destroyed at the end of the block, yet the caller still holds the bound structure,
  // so the call has to fail cleanly.
  EXPECT_EQ(EFI_DEVICE_ERROR, Embedded.ReceiveData(&Embedded, 9, 0, 1, 0x0100, 512, Buffer.data(), &Transfer));
}

}  // namespace

namespace {

// Both tests revert the Locking SP from inside its own session, which ends that session on the
// drive. They differ in whether the host received the answer, and that decides if a later End of
// Session is a violation.
class SimDriveLostAnswer : public DriveTest {};

TEST_F(SimDriveLostAnswer, RevertAnswerLostToAFailedReceive_LaterEndOfSessionIsNoFault) {
  drive.ActivateLockingSp();
  ASSERT_EQ(0, host.StartSession(kLockingSp, kAdmin1, kMsid));
  // The send goes through and the drive runs the method; only the first attempt to fetch the
  // answer fails.
  drive.FailTransportCall(1, EFI_DEVICE_ERROR, sim::TransportCall::Receive);
  EXPECT_EQ(EFI_DEVICE_ERROR, host.Method(kThisSp, kRevertSpUid, Tokens().Named(0x060000, 1)).Transport);
  EXPECT_EQ(8, drive.LockingSpLifeCycle());  // the drive did it all the same
  EXPECT_TRUE(host.EndSession().Empty);      // the host cannot know the session is gone
  EXPECT_EQ(0, host.StartSession(kAdminSp));
  host.EndSession();
}

TEST_F(SimDriveLostAnswer, EndOfSessionAfterAReceivedRevertAnswer_IsAViolation) {
  drive.ActivateLockingSp();
  ASSERT_EQ(0, host.StartSession(kLockingSp, kAdmin1, kMsid));
  EXPECT_EQ(0, host.Method(kThisSp, kRevertSpUid).Status);
  // Host::Method leaves the session numbers in place, so this End of Session still carries those
  // of the ended session.
  EXPECT_TRUE(host.EndSession().Empty);
  ASSERT_EQ(1u, drive.Violations().size());
  EXPECT_NE(std::string::npos, drive.Violations()[0].find("not open"));
  drive.ClearViolations();
}

}  // namespace
