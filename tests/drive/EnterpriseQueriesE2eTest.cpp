// An Enterprise drive brought up as attach does, then its sessions that
// authenticate after StartSession and the global-range query, end to end.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "comm/SessionExchange.h"
#include "drive/StateQueries.h"
#include "records/DriverState.h"
#include "records/SessionRecords.h"
#include "tests/support/DriveBench.h"
#include "tests/support/ContextStates.h"
#include "sim/TransportTap.h"
#include <algorithm>

namespace {

using testsupport::kRangeStateLockingDisabled;
using testsupport::kRangeStateLockingEnabled;
using testsupport::kRangeStateNotQueried;
using testsupport::DriveBench;
using sim::Authority;

std::vector<uint8_t> Reversed(const std::string &Text) { return std::vector<uint8_t>(Text.rbegin(), Text.rend()); }

sim::DriveConfig Enterprise() {
  sim::DriveConfig C;
  C.ssc = sim::Ssc::Enterprise;
  return C;
}

class EnterpriseQueriesE2e : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(Bench.BringUp(), EFI_SUCCESS) << Bench.Drive().Trace();
    Context = Bench.Context();
    ASSERT_EQ(Context->SscFeatureCode, 0x0100);  // Enterprise SSC
    ASSERT_EQ(Context->MsidLength, 32u);
  }
  void TearDown() override { EXPECT_TRUE(Bench.Clean()) << Bench.Drive().Trace(); }

  EFI_STATUS Open(TcgUid Authority, const std::string &Credential) {
    return OpenAuthenticatedSession(Context, kEnterpriseLockingSpUid, Authority, (const UINT8 *)Credential.data(),
                                    (UINT32)Credential.size());
  }

  DriveBench Bench{Enterprise()};
  DriveContext *Context = nullptr;
};

TEST_F(EnterpriseQueriesE2e, OpenAuthenticatedSession_TakenCredentialOpensRefusedOneEndsTheSession) {
  // The MSID as held (reversed) reaches the drive in its own order.
  ASSERT_EQ(OpenAuthenticatedSession(Context, kEnterpriseLockingSpUid, kBandMaster0Uid, Context->Msid,
                                     Context->MsidLength),
            EFI_SUCCESS);
  EXPECT_EQ(Bench.Drive().OpenSessionCount(), 1u);
  EXPECT_NE(gDriver.Session->TperSessionNumber, 0u);
  ASSERT_EQ(EndSession(Context, gDriver.Session, gDriver.ComBuffer, gDriver.ComBufferSize), EFI_SUCCESS);

  // Answered SUCCESS with the result FALSE: refused, and no session stays.
  EXPECT_EQ(Open(kBandMaster0Uid, "wrong"), EFI_ACCESS_DENIED);
  EXPECT_EQ(Bench.Drive().OpenSessionCount(), 0u);
  EXPECT_EQ(Bench.Drive().Tries(Authority::BandMaster0), 1u);
  // A disabled authority, likewise.
  Bench.Drive().SetAuthorityEnabled(Authority::BandMaster1, false);
  std::string Msid = Bench.Drive().Config().msid;
  EXPECT_EQ(Open(kBandMaster1Uid, std::string(Msid.rbegin(), Msid.rend())), EFI_ACCESS_DENIED);
  EXPECT_EQ(Bench.Drive().OpenSessionCount(), 0u);

  // Without a credential the session stays open as Anybody.
  ASSERT_EQ(OpenAuthenticatedSession(Context, kAdminSpUid, kSidUid, nullptr, 0), EFI_SUCCESS);
  EXPECT_EQ(Bench.Drive().OpenSessionCount(), 1u);
  ASSERT_EQ(EndSession(Context, gDriver.Session, gDriver.ComBuffer, gDriver.ComBufferSize), EFI_SUCCESS);
}

TEST_F(EnterpriseQueriesE2e, OpenAuthenticatedSession_LockedOutOrTooLong) {
  for (uint32_t I = 0; I < Bench.Drive().Config().tryLimit; I++) EXPECT_EQ(Open(kEraseMasterUid, "x"), EFI_ACCESS_DENIED);
  std::string Msid = Bench.Drive().Config().msid;
  EXPECT_EQ(Open(kEraseMasterUid, std::string(Msid.rbegin(), Msid.rend())), EFI_ABORTED);  // AUTHORITY_LOCKED_OUT
  EXPECT_EQ(Bench.Drive().OpenSessionCount(), 0u);

  uint64_t Sends = Bench.Drive().SendCount();
  EXPECT_EQ(Open(kBandMaster0Uid, std::string(256, 'c')), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Bench.Drive().SendCount(), Sends);
}

// Whatever becomes of an Authenticate, the shared buffer keeps no byte run
// of the credential it carried, in either order.
TEST_F(EnterpriseQueriesE2e, Authenticate_LeavesNoCredentialInTheComBuffer) {
  const std::string Credential = "credential-in-flight-7";
  auto Holds = [&](const std::string &Text) {
    const UINT8 *Begin = gDriver.ComBuffer, *End = gDriver.ComBuffer + gDriver.ComBufferSize;
    for (const std::string &Form : {Text, std::string(Text.rbegin(), Text.rend())}) {
      // Any 4 bytes of it in a row.
      for (size_t I = 0; I + 4 <= Form.size(); I++) {
        if (std::search(Begin, End, Form.begin() + I, Form.begin() + I + 4) != End) return true;
      }
    }
    return false;
  };
  // A drive that writes only the bytes of its answer and leaves the rest of
  // the buffer as the driver had it (the simulated drive fills it all).
  struct AnswerOnly : sim::TransportResponder {
    EFI_STORAGE_SECURITY_COMMAND_PROTOCOL Drive;
    EFI_STORAGE_SECURITY_COMMAND_PROTOCOL *Instance;
    UINT32 MediaId;
    EFI_STATUS Receive(UINT8 Protocol, UINT16 Specific, UINTN Size, VOID *Buffer, UINTN *Transferred) override {
      std::vector<UINT8> Answer(Size);
      UINTN Got = 0;
      EFI_STATUS Status =
          Drive.ReceiveData(Instance, MediaId, 160000000, Protocol, Specific, Size, Answer.data(), &Got);
      std::memcpy(Buffer, Answer.data(), std::min(Got, Size));
      *Transferred = Got;
      return Status;
    }
    EFI_STATUS Send(UINT8 Protocol, UINT16 Specific, UINTN Size, const VOID *Buffer) override {
      return Drive.SendData(Instance, MediaId, 160000000, Protocol, Specific, Size, (VOID *)Buffer);
    }
  } Exact;
  Exact.Instance = Bench.Drive().Protocol();
  Exact.Drive = *Exact.Instance;
  Exact.MediaId = Context->MediaId;
  sim::TransportTap Tap(Exact.Instance);
  Tap.ReplaceDrive(&Exact);

  enum class Fate { SendFails, ShortAnswer, SessionClosed };
  for (Fate F : {Fate::SendFails, Fate::ShortAnswer, Fate::SessionClosed}) {
    SCOPED_TRACE(static_cast<int>(F));
    if (F == Fate::SessionClosed) {
      // The drive answers the Authenticate (its second call) by closing.
      Bench.Drive().CloseSessionOnMethod(2);
      EXPECT_EQ(Open(kBandMaster0Uid, Credential), EFI_DEVICE_ERROR);
      EXPECT_EQ(gDriver.Session->TperSessionNumber, 0u);
    } else {
      ASSERT_EQ(OpenAuthenticatedSession(Context, kEnterpriseLockingSpUid, kBandMaster0Uid, nullptr, 0), EFI_SUCCESS);
      if (F == Fate::SendFails) {
        Bench.Drive().FailTransportCall(1, EFI_DEVICE_ERROR, sim::TransportCall::Send);
        EXPECT_EQ(SendAuthenticate(Context, kBandMaster0Uid, (const UINT8 *)Credential.data(), (UINT8)Credential.size()),
                  EFI_DEVICE_ERROR);
      } else {
        ASSERT_EQ(SendAuthenticate(Context, kBandMaster0Uid, (const UINT8 *)Credential.data(), (UINT8)Credential.size()),
                  EFI_SUCCESS);
        Bench.Drive().TruncateNextResponse(40);  // inside the Packet header
        EXPECT_TRUE(EFI_ERROR(ReceiveAuthentication(Context)));
      }
    }
    EXPECT_FALSE(Holds(Credential)) << testsupport::Hex(std::vector<uint8_t>(gDriver.ComBuffer, gDriver.ComBuffer + 128));
    (void)EndSession(Context, gDriver.Session, gDriver.ComBuffer, gDriver.ComBufferSize);
    Bench.Drive().PowerCycle();  // the failed send left the drive's session open
  }
}

// Level 0's word goes first: a drive that reports locking enabled has a
// band locking, and BandMaster0 is not asked with the MSID. Likewise when
// Level 0's Block SID feature reports the SID PIN changed.
TEST_F(EnterpriseQueriesE2e, QueryGlobalRangeState_LevelZeroAnswersWithoutASession) {
  for (int Which = 0; Which < 2; Which++) {
    SCOPED_TRACE(Which);
    Context->GlobalRangeState = kRangeStateNotQueried;
    UINT8 Flags = Context->LockingFeatureFlags;
    if (Which == 0) {
      Context->LockingFeatureFlags |= 0x02;
    } else {
      ASSERT_EQ(Context->BlockSidFeatureCode, 0x0402);
      Context->BlockSidState |= 0x01;
    }
    uint64_t Traffic = Bench.Drive().SendCount() + Bench.Drive().ReceiveCount();
    EXPECT_EQ(QueryGlobalRangeState(Context), EFI_SUCCESS);
    EXPECT_EQ(Context->GlobalRangeState, kRangeStateLockingEnabled);
    EXPECT_EQ(Bench.Drive().SendCount() + Bench.Drive().ReceiveCount(), Traffic);
    Context->LockingFeatureFlags = Flags;
    Context->BlockSidState &= (UINT8)~0x01;
  }
}

// Only an answer with both columns counts: ReadLockEnabled 1 without
// ReadLocked beside it is no answer.
TEST_F(EnterpriseQueriesE2e, QueryGlobalRangeState_ReadLockEnabledWithoutReadLocked_NotEnabled) {
  for (bool DropReadLocked : {false, true}) {
    SCOPED_TRACE(DropReadLocked);
    Context->GlobalRangeState = kRangeStateNotQueried;
    sim::TransportTap Tap(Bench.Drive().Protocol());
    Tap.RewriteAnswers([&](UINT8 *Buffer, UINTN Size, UINTN *) {
      const UINT8 Enabled[] = {0xAF, 'R', 'e', 'a', 'd', 'L', 'o', 'c', 'k', 'E', 'n', 'a', 'b', 'l', 'e', 'd'};
      const UINT8 Locked[] = {0xAA, 'R', 'e', 'a', 'd', 'L', 'o', 'c', 'k', 'e', 'd'};
      UINT8 *End = Buffer + Size;
      UINT8 *At = std::search(Buffer, End, Enabled, Enabled + sizeof(Enabled));
      if (At == End) return;
      At[sizeof(Enabled)] = 0x01;  // the tiny atom after the name: 1
      UINT8 *Name = std::search(Buffer, End, Locked, Locked + sizeof(Locked));
      if (DropReadLocked && Name != End) Name[1] = 'X';  // another column's name
    });
    EXPECT_EQ(QueryGlobalRangeState(Context), DropReadLocked ? EFI_DEVICE_ERROR : EFI_SUCCESS);
    EXPECT_EQ(Context->GlobalRangeState, DropReadLocked ? kRangeStateLockingDisabled : kRangeStateLockingEnabled);
    EXPECT_EQ(Bench.Drive().OpenSessionCount(), 0u);
  }
}

TEST_F(EnterpriseQueriesE2e, QueryGlobalRangeState_AsksOnceAndReadsTheDrive) {
  EXPECT_EQ(QueryGlobalRangeState(Context), EFI_SUCCESS);
  EXPECT_EQ(Context->GlobalRangeState, kRangeStateLockingDisabled);
  // Cached: the drive is not asked again.
  uint64_t Sends = Bench.Drive().SendCount();
  EXPECT_EQ(QueryGlobalRangeState(Context), EFI_SUCCESS);
  EXPECT_EQ(Bench.Drive().SendCount(), Sends);
}

TEST_F(EnterpriseQueriesE2e, QueryGlobalRangeState_MsidRefusedMeansLockingEnabled) {
  // A BandMaster0 that no longer takes the MSID answers SUCCESS and FALSE;
  // read on its status alone this would say "not enabled".
  Bench.Drive().SetPin(Authority::BandMaster0, Reversed("owner"));
  EXPECT_EQ(QueryGlobalRangeState(Context), EFI_SUCCESS);
  EXPECT_EQ(Context->GlobalRangeState, kRangeStateLockingEnabled);
}

TEST_F(EnterpriseQueriesE2e, QueryGlobalRangeState_Failures) {
  // A failed Get after the session opened leaves "not enabled" and is
  // returned; the session is ended.
  Bench.Drive().ForceStatusOnMethod(3, 0x3F);  // StartSession, Authenticate, then the Get
  EXPECT_EQ(QueryGlobalRangeState(Context), EFI_DEVICE_ERROR);
  EXPECT_EQ(Context->GlobalRangeState, kRangeStateLockingDisabled);
  EXPECT_EQ(Bench.Drive().OpenSessionCount(), 0u);

  // No MSID: nothing asked, nothing cached.
  Context->GlobalRangeState = kRangeStateLockingEnabled;
  UINT8 *Msid = Context->Msid;
  Context->Msid = nullptr;
  uint64_t Sends = Bench.Drive().SendCount();
  EXPECT_EQ(QueryGlobalRangeState(Context), EFI_SUCCESS);
  EXPECT_EQ(Context->GlobalRangeState, kRangeStateNotQueried);
  EXPECT_EQ(Bench.Drive().SendCount(), Sends);
  Context->Msid = Msid;
}

}  // namespace
