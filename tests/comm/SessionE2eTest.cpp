// Sessions end to end: open, send, the drive's answers and ending, against
// the simulated drive on a brought-up context.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "comm/SessionExchange.h"
#include "drive/StateQueries.h"
#include "platform/ByteOrder.h"
#include "records/DriverState.h"
#include "records/SessionRecords.h"
#include "tests/support/CredentialBuffers.h"
#include "tests/support/DriveBench.h"
#include "sim/TransportTap.h"

namespace {

using testsupport::DriveBench;
using testsupport::Hex;

// Both offsets count from the start of the ComPacket, whose own header takes 20 bytes. Each number
// is 4 bytes, big-endian, so the HSN follows at 20 + 4 = 24.
constexpr size_t kTsnOffset = 20;  // Packet header: TSN, then HSN
constexpr size_t kHsnOffset = 24;

// The memcmp covers the whole struct, padding included, so a state with even one leftover field is
// not clear.
bool SessionStateIsClear() {
  static const SessionState kClear = {};
  return std::memcmp(gDriver.Session, &kClear, sizeof(SessionState)) == 0;
}

class SessionE2eTest : public ::testing::Test {
 protected:
  // The drive has to be added before BringUp, and Context is fetched only once that succeeded. A
  // fatal failure here, though raised in a helper, still keeps the test body from running.
  void SetUpDrive(const sim::DriveConfig &Config) {
    Bench.AddDrive(Config);
    ASSERT_EQ(Bench.BringUp(), EFI_SUCCESS);
    Context = Bench.Context();
  }
  void SetUp() override { SetUpDrive(sim::DriveConfig{}); }

  // The SID authenticates with the MSID as long as the drive is not owned.
  EFI_STATUS OpenSidSessionWithMsid() {
    // Context->Msid is held in the reverse of the drive's order and is reversed again on its way
    // out, so it arrives as the drive expects it.
    return StartAuthenticatedSession(Context, kAdminSpUid, kSidUid, Context->Msid, Context->MsidLength);
  }
  // Sends End of Session only while the state holds session numbers; without them it just clears
  // the state and succeeds.
  EFI_STATUS End() { return EndSession(Context, gDriver.Session, gDriver.ComBuffer, gDriver.ComBufferSize); }

  DriveBench Bench;
  DriveContext *Context = nullptr;
};

TEST_F(SessionE2eTest, StartAuthenticatedSession_StoredMsid_ReachesDriveInItsOwnOrder) {
  ASSERT_EQ(OpenSidSessionWithMsid(), EFI_SUCCESS);

  EXPECT_NE(gDriver.Session->TperSessionNumber, 0u);
  EXPECT_NE(gDriver.Session->HostSessionNumber, 0u);
  EXPECT_EQ(Bench.Drive().OpenSessionCount(), 1u);
  EXPECT_EQ(End(), EFI_SUCCESS);
  EXPECT_TRUE(SessionStateIsClear());
  EXPECT_TRUE(Bench.Clean());
}

TEST_F(SessionE2eTest, OpenSession_NotAuthorized_AccessDeniedWithoutSessionNumbers) {
  // The MSID as the drive reported it goes out reversed: the wrong PIN.
  const std::string &Msid = Bench.Drive().Config().msid;

  EXPECT_EQ(StartAuthenticatedSession(Context, kAdminSpUid, kSidUid, (const UINT8 *)Msid.data(), Msid.size()),
            EFI_ACCESS_DENIED);

  EXPECT_EQ(gDriver.Session->TperSessionNumber, 0u);
  EXPECT_EQ(gDriver.Session->HostSessionNumber, 0u);
  // The counted try shows that the PIN reached the drive and was refused there, not by a check on
  // the host.
  EXPECT_EQ(Bench.Drive().Tries(sim::Authority::Sid), 1u);
  uint64_t Sends = Bench.Drive().SendCount();
  EXPECT_EQ(End(), EFI_SUCCESS);
  EXPECT_EQ(Bench.Drive().SendCount(), Sends) << "End of Session without a session";
  EXPECT_TRUE(SessionStateIsClear());
  EXPECT_TRUE(Bench.Clean());
}

TEST_F(SessionE2eTest, ReceiveAnswer_DriveClosesSessionWhileWaiting_DeviceErrorAndEndSendsNothing) {
  ASSERT_EQ(OpenSidSessionWithMsid(), EFI_SUCCESS);
  // Methods are counted from this call on: StartSession is already done, so the Get below is
  // number 1.
  Bench.Drive().CloseSessionOnMethod(1);
  GetRequest Request = {};
  PrepareColumnGet(&Request, 3, 3);
  ASSERT_EQ(SendGet(Context, gDriver.Session, gDriver.ComBuffer, gDriver.ComBufferSize, kCPinMsidUid, &Request), EFI_SUCCESS);

  EXPECT_EQ(ReceiveAnswer(Context), EFI_DEVICE_ERROR);

  // Receiving the close zeroed the number, which is why the End below has nothing to send.
  EXPECT_EQ(gDriver.Session->TperSessionNumber, 0u);
  uint64_t Sends = Bench.Drive().SendCount();
  EXPECT_EQ(End(), EFI_SUCCESS);
  EXPECT_EQ(Bench.Drive().SendCount(), Sends);
  EXPECT_TRUE(SessionStateIsClear());
  EXPECT_TRUE(Bench.Clean());
}

TEST_F(SessionE2eTest, EndSession_EndOfSessionSendOrAnswerFails_ReturnsItAndKeepsSessionNumbers) {
  struct Case {
    sim::TransportCall Which;
    EFI_STATUS Status;
    size_t SessionsLeftOnDrive;  // the answer is lost after the drive ended it
  };
  // A failed send never reaches the drive, so its session stays (1). With a failed receive the
  // drive has already acted on the End of Session (0).
  for (const Case &C : {Case{sim::TransportCall::Send, EFI_DEVICE_ERROR, 1},
                        Case{sim::TransportCall::Receive, EFI_TIMEOUT, 0}}) {
    SCOPED_TRACE(C.Which == sim::TransportCall::Send ? "send" : "receive");
    ASSERT_EQ(OpenSidSessionWithMsid(), EFI_SUCCESS);
    // Taken before End, since a successful one would clear them.
    UINT32 Tsn = gDriver.Session->TperSessionNumber;
    UINT32 Hsn = gDriver.Session->HostSessionNumber;
    Bench.Drive().FailTransportCall(1, C.Status, C.Which);

    EXPECT_EQ(End(), C.Status);

    EXPECT_EQ(gDriver.Session->TperSessionNumber, Tsn);
    EXPECT_EQ(gDriver.Session->HostSessionNumber, Hsn);
    EXPECT_EQ(Bench.Drive().OpenSessionCount(), C.SessionsLeftOnDrive);
    // Drops the session that the send case leaves on the drive; otherwise the receive case would
    // not count 0.
    Bench.PowerCycle();
  }
  EXPECT_TRUE(Bench.Clean());
}

TEST_F(SessionE2eTest, SendOperations_BuildFails_ReturnBuildersStatusAndSendNothing) {
  ASSERT_EQ(OpenSidSessionWithMsid(), EFI_SUCCESS);
  uint64_t Sends = Bench.Drive().SendCount();
  GetRequest Request = {};
  PrepareColumnGet(&Request, 3, 3);
  const UINT8 Value = 1;

  // The ComBuffer is larger than the 64 passed here. The ComPacket, Packet and Subpacket headers
  // take 20 + 24 + 12 = 56 bytes, and the remaining 8 cannot hold even the encoded 8-byte UID of
  // the object.
  EXPECT_EQ(SendGet(Context, gDriver.Session, gDriver.ComBuffer, 64, kCPinMsidUid, &Request), EFI_BUFFER_TOO_SMALL);
  EXPECT_EQ(SendSet(Context, gDriver.Session, kCPinSidUid, 3, nullptr, &Value, 1, 2), EFI_NOT_FOUND);

  EXPECT_EQ(Bench.Drive().SendCount(), Sends);
  // A failed build leaves the session usable: it still ends normally.
  EXPECT_EQ(End(), EFI_SUCCESS);
  EXPECT_TRUE(Bench.Clean());
}

TEST_F(SessionE2eTest, SendSet_CredentialInSidSession_DriveStoresItReversed) {
  ASSERT_EQ(OpenSidSessionWithMsid(), EFI_SUCCESS);
  const char *Password = "owner-pw";

  ASSERT_EQ(SendSet(Context, gDriver.Session, kCPinSidUid, 3, nullptr, Password, std::strlen(Password),
                    kSetValueReversedBytes),
            EFI_SUCCESS);
  EXPECT_EQ(ReceiveAnswer(Context), EFI_SUCCESS);
  EXPECT_EQ(End(), EFI_SUCCESS);

  // "owner-pw" read from its last byte to its first, without a terminator, as strlen left that
  // out.
  std::vector<uint8_t> Expected = {'w', 'p', '-', 'r', 'e', 'n', 'w', 'o'};
  EXPECT_EQ(Bench.Drive().Pin(sim::Authority::Sid), Expected)
      << "stored " << Hex(Bench.Drive().Pin(sim::Authority::Sid));
  EXPECT_TRUE(Bench.Clean());
}

// A drive whose transfers stop short: the answer's first Bytes land in the
// caller's buffer, the rest of it is left as it was.
class ShortTransfers : public sim::TransportResponder {
 public:
  // Drive_ is an instance of its own, so forwarded calls reach the simulated drive without going
  // through the protocol the tap sits on.
  ShortTransfers(sim::SimDrive &Drive, UINTN Bytes) : Bytes_(Bytes) { Drive.BindInterface(&Drive_); }
  EFI_STATUS Receive(UINT8 ProtocolId, UINT16 SpecificData, UINTN Size, VOID *Buffer, UINTN *Transferred) override {
    // The full answer lands in this scratch buffer first, so that the caller's buffer is touched
    // only by the copy of its first part.
    std::vector<uint8_t> Whole(Size);
    EFI_STATUS Status =
        Drive_.ReceiveData(&Drive_, 0, 0, ProtocolId, SpecificData, Size, Whole.data(), Transferred);
    std::memcpy(Buffer, Whole.data(), std::min(Size, Bytes_));
    *Transferred = std::min(*Transferred, Bytes_);
    // The status stays the drive's own, so a cut answer shows only in Transferred.
    return Status;
  }
  EFI_STATUS Send(UINT8 ProtocolId, UINT16 SpecificData, UINTN Size, const VOID *Buffer) override {
    return Drive_.SendData(&Drive_, 0, 0, ProtocolId, SpecificData, Size, const_cast<VOID *>(Buffer));
  }

 private:
  EFI_STORAGE_SECURITY_COMMAND_PROTOCOL Drive_{};
  UINTN Bytes_;
};

// The PIN a Set carried is gone from the ComBuffer as soon as its answer is
// in, also when the answer is short or never comes.
TEST_F(SessionE2eTest, ReceiveAnswer_ShortOrFailedAnswerToAPinSet_LeavesNoPinInTheComBuffer) {
  const std::string Pin = "PIN-that-must-not-stay-behind-32";
  const std::string Backward(Pin.rbegin(), Pin.rend());
  // 60 bytes are the 56 of headers and 4 of payload, so the answer breaks off just after its
  // headers.
  ShortTransfers Short(Bench.Drive(), 60);
  for (bool Fails : {false, true}) {
    SCOPED_TRACE(Fails ? "receive fails" : "answer stops after 60 bytes");
    sim::TransportTap Tap(Bench.Drive().Protocol());
    ASSERT_EQ(OpenSidSessionWithMsid(), EFI_SUCCESS);
    ASSERT_EQ(SendSet(Context, gDriver.Session, kCPinSidUid, 3, nullptr, Pin.data(), Pin.size(), kSetValueReversedBytes),
              EFI_SUCCESS);
    // Without this check the search after the receive could pass merely because the PIN had never
    // been in the buffer.
    ASSERT_NE(std::search(gDriver.ComBuffer, gDriver.ComBuffer + gDriver.ComBufferSize, Backward.begin(), Backward.end()),
              gDriver.ComBuffer + gDriver.ComBufferSize)
        << "the Set holds the PIN, reversed";
    if (Fails) {
      Bench.Drive().FailTransportCall(1, EFI_DEVICE_ERROR, sim::TransportCall::Receive);
    } else {
      // Put in place only now, so that opening the session and sending the Set ran with whole
      // transfers.
      Tap.ReplaceDrive(&Short);
    }

    // Only failure is required, as the two passes fail in different ways.
    EXPECT_NE(ReceiveAnswer(Context), EFI_SUCCESS);

    for (const std::string *Form : {&Pin, &Backward}) {
      EXPECT_EQ(std::search(gDriver.ComBuffer, gDriver.ComBuffer + gDriver.ComBufferSize, Form->begin(), Form->end()),
                gDriver.ComBuffer + gDriver.ComBufferSize)
          << Hex(gDriver.ComBuffer, gDriver.ComBufferSize);
    }
    // Whole transfers again before End, which waits for an answer too.
    Tap.ReplaceDrive(nullptr);
    (void)End();
    // The drive may have acted on the Set: back to a SID that takes the MSID.
    Bench.PowerCycle();
    const std::string &Msid = Bench.Drive().Config().msid;
    // A power cycle does not undo a stored PIN, and the next pass opens with the MSID. SetPin
    // takes the drive's own order, hence no reversal.
    Bench.Drive().SetPin(sim::Authority::Sid, std::vector<uint8_t>(Msid.begin(), Msid.end()));
  }
  EXPECT_TRUE(Bench.NoLeak());
}

class SessionTwoAtOnceTest : public SessionE2eTest {
 protected:
  void SetUp() override {
    sim::DriveConfig Config;
    // The Admin SP session whose end is lost still occupies one session when the Locking SP
    // session opens.
    Config.maxSessions = 2;
    SetUpDrive(Config);
  }
};

TEST_F(SessionTwoAtOnceTest, OpenLockingSpSession_AfterFailedEndSession_StartsWithSessionNumbersZero) {
  Bench.Drive().ActivateLockingSp();  // Admin1 takes the SID's PIN, the MSID
  ASSERT_EQ(OpenSidSessionWithMsid(), EFI_SUCCESS);
  Bench.Drive().FailTransportCall(1, EFI_DEVICE_ERROR, sim::TransportCall::Send);
  ASSERT_EQ(End(), EFI_DEVICE_ERROR);
  // Makes sure that stale numbers are really there; with zeros the checks on the StartSession
  // packet would prove nothing.
  ASSERT_NE(gDriver.Session->TperSessionNumber, 0u);
  // Context->Msid comes with a length; the string adds the terminator that c_str() needs.
  std::string Admin1Pin((const char *)Context->Msid, Context->MsidLength);

  ASSERT_EQ(OpenLockingSpSession(Context, testsupport::Cred(Admin1Pin.c_str()), kAdmin1Password), EFI_SUCCESS);

  std::vector<uint8_t> StartSession = Bench.Drive().LastSent();
  ASSERT_GE(StartSession.size(), kHsnOffset + 4);
  // StartSession goes to the session manager, which is addressed with TSN and HSN 0. Numbers left
  // from the failed End would show up here.
  EXPECT_EQ(ReadBe32(&StartSession[kTsnOffset]), 0u) << Hex(StartSession.data(), 56);
  EXPECT_EQ(ReadBe32(&StartSession[kHsnOffset]), 0u) << Hex(StartSession.data(), 56);
  EXPECT_EQ(End(), EFI_SUCCESS);
  Bench.PowerCycle();  // drops the Admin SP session whose end was lost
  EXPECT_TRUE(Bench.Clean());
}

}  // namespace
