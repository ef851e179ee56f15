// The security subsystem classes: what Level 0 carries for each, and where
// their Locking SPs differ (KeepGlobalRangeKey, erasure on revert).
#include "tests/sim/SimDriveFixture.h"

using namespace testsupport;

namespace {

// Runs the same checks over a table of subsystem classes, building a fresh drive for each entry so
// that no state carries over. One table gives the discovery descriptors a class must show; the
// other gives the outcome of RevertSP with and without KeepGlobalRangeKey. The revert test walks
// the Locking SP through activation, revert and, where the first revert succeeded, a second
// activation.
struct SscCase {
  sim::Ssc Ssc;
  uint16_t Code;  // 0: no SSC descriptor
  bool Geometry;
  bool Encryption;
};

// Pyrite entries have neither geometry nor encryption, while a drive with no SSC at all still
// reports encryption.
const SscCase kSscs[] = {
    {sim::Ssc::Opal2, 0x0203, true, true},   {sim::Ssc::Opalite, 0x0301, true, true},
    {sim::Ssc::Pyrite1, 0x0302, false, false}, {sim::Ssc::Pyrite2, 0x0303, false, false},
    {sim::Ssc::Opal1, 0x0200, true, true},   {sim::Ssc::EnterpriseOnly, 0x0100, false, true},
    {sim::Ssc::None, 0, false, true},
};

TEST(SimDriveSsc, Level0_CarriesOnlyTheConfiguredSscDescriptor) {
  for (const SscCase &C : kSscs) {
    SCOPED_TRACE(C.Code);
    sim::SimDrive Drive(With([&](sim::DriveConfig &Config) {
      Config.ssc = C.Ssc;
      Config.baseComId = 0x1000;
      Config.numComIds = 2;
    }));
    Bytes L0 = Level0(Drive);
    int SscDescriptors = 0;
    // Probes all six codes and not just the expected one, so a surplus descriptor fails the code
    // comparison and the final count.
    for (uint16_t Code : {0x0100, 0x0200, 0x0203, 0x0301, 0x0302, 0x0303}) {
      Bytes D = Feature(L0, Code);
      if (D.empty()) continue;
      SscDescriptors++;
      EXPECT_EQ(C.Code, Code);
      ASSERT_EQ(20u, D.size());
      // Both fields are big-endian: base 0x1000 gives 10 00 and two ComIDs give 00 02.
      EXPECT_EQ(U({0x10, 0x00, 0x00, 0x02}), Bytes(D.begin() + 4, D.begin() + 8));  // Base ComID, ComIDs
    }
    EXPECT_EQ(C.Code != 0 ? 1 : 0, SscDescriptors);
    EXPECT_EQ(C.Geometry, !Feature(L0, 0x0003).empty());
    // The at(4) call throws when the Locking descriptor is missing, so each class must carry one,
    // even those without encryption.
    EXPECT_EQ(C.Encryption, (Feature(L0, 0x0002).at(4) & 0x08) != 0);
    EXPECT_TRUE(Drive.Violations().empty());
  }
}

struct RevertCase {
  sim::Ssc Ssc;
  int KeepStatus;            // RevertSP with KeepGlobalRangeKey 1
  // Total erasures at the end of the case; a revert that kept the key must have added none.
  uint32_t ErasesWithoutKeep;  // RevertSP without it
};

TEST(SimDriveSsc, RevertSp_KeepGlobalRangeKeyOnlyWhereTheSscDefinesIt) {
  const RevertCase Cases[] = {
      {sim::Ssc::Opal2, 0x00, 1},
      {sim::Ssc::Pyrite2, 0x00, 1},
      {sim::Ssc::Opalite, 0x0C, 1},
      {sim::Ssc::Pyrite1, 0x0C, 0},  // no keys, no data removal
  };
  for (const RevertCase &C : Cases) {
    SCOPED_TRACE(static_cast<int>(C.Ssc));
    sim::SimDrive Drive(With([&](sim::DriveConfig &Config) { Config.ssc = C.Ssc; }));
    Host H(Drive);
    ASSERT_EQ(0, H.StartSession(kAdminSp, kSid, kMsid));
    ASSERT_EQ(0, H.Method(kLockingSp, kActivateUid).Status);
    H.EndSession();
    ASSERT_EQ(0, H.StartSession(kLockingSp, kAdmin1, kMsid));
    // A refusal with 0x0C leaves the session open, and the plain RevertSP below then runs in that
    // same session.
    EXPECT_EQ(C.KeepStatus, H.Method(kThisSp, kRevertSpUid, Tokens().Named(0x060000, 1)).Status);
    if (C.KeepStatus == 0) {
      // Kept: the session ended, the Locking SP is inactive; activate again.
      EXPECT_EQ(0u, Drive.EraseCount());
      // The drive ended the session itself as part of the revert, so there is none left for
      // EndSession to close.
      H.ForgetSession();
      ASSERT_EQ(0, H.StartSession(kAdminSp, kSid, kMsid));
      ASSERT_EQ(0, H.Method(kLockingSp, kActivateUid).Status);
      H.EndSession();
      ASSERT_EQ(0, H.StartSession(kLockingSp, kAdmin1, kMsid));
    }
    EXPECT_EQ(0, H.Method(kThisSp, kRevertSpUid).Status);
    H.ForgetSession();
    EXPECT_EQ(C.ErasesWithoutKeep, Drive.EraseCount());
    EXPECT_EQ(8, Drive.LockingSpLifeCycle());
    EXPECT_EQ(0u, Drive.OpenSessionCount());
    EXPECT_TRUE(Drive.Violations().empty()) << ::testing::PrintToString(Drive.Violations());
  }
}

TEST(SimDriveSsc, RefusedSscs_HaveNoLockingSpToOpen) {
  for (sim::Ssc Ssc : {sim::Ssc::EnterpriseOnly, sim::Ssc::None}) {
    sim::SimDrive Drive(With([&](sim::DriveConfig &Config) { Config.ssc = Ssc; }));
    Host H(Drive);
    // Activates directly on the drive, so the refusal below cannot be put down to a skipped
    // activation.
    Drive.ActivateLockingSp();
    EXPECT_EQ(0x0C, H.StartSession(kLockingSp, kAdmin1, kMsid));
  }
}

}  // namespace
