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
