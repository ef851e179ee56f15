// No copy of a password or the PSID stays in the pool, live or freed, after
// the whole driver has run every operation on a drive of each kind and class
// (on an Enterprise drive the password is also the BandMaster0 and
// EraseMaster PIN),
// nor after an unlock whose hand-off to SMM goes wrong.
#include <gtest/gtest.h>

#include "records/DriveSecurityProtocol.h"
#include "tests/support/DriveBench.h"
#include "tests/support/DriverScenario.h"
#include "tests/support/PlatformBench.h"
#include "tests/support/SecretScan.h"

namespace {

TEST(SecretScanE2e, WholeLifecycle_EveryKindAndClass_CompletesWithNoSecretInThePool) {
  const std::pair<const char *, sim::Ssc> Classes[] = {{"Opal2", sim::Ssc::Opal2},
                                                       {"Opalite", sim::Ssc::Opalite},
                                                       {"Pyrite1", sim::Ssc::Pyrite1},
                                                       {"Pyrite2", sim::Ssc::Pyrite2},
                                                       {"Enterprise", sim::Ssc::Enterprise}};
  for (uint8_t Plan : {1, 2, 3, 1 | testsupport::kPlanReadyToBootFirst, 2 | testsupport::kPlanNoSmm}) {
    for (const auto &[Name, Ssc] : Classes) {
      SCOPED_TRACE(std::string(Name) + ", plan " + std::to_string(Plan));
      testsupport::ScenarioOptions Options;
      Options.Plan = Plan;
      Options.Config.ssc = Ssc;
      std::vector<std::pair<std::string, EFI_STATUS>> Steps;
      Options.Steps = &Steps;
      EXPECT_EQ(testsupport::RunScenario(Options), "");
      // The secrets did travel: every operation that carries one succeeded,
      // but those an Enterprise drive does not have (the user password and
      // DisableSecurity), which it refuses.
      const bool AfterReadyToBoot = (Plan & testsupport::kPlanReadyToBootFirst) != 0;
      for (const auto &[Step, Status] : Steps) {
        // Past ReadyToBoot an attach installs the protocols and reports the
        // exclusion test it failed.
        if (AfterReadyToBoot && Step == "attach") {
          EXPECT_EQ(Status, EFI_UNSUPPORTED);
          continue;
        }
        bool Refused = Ssc == sim::Ssc::Enterprise && (Step == "SetPassword(user)" || Step == "Unlock(user)" ||
                                                        Step.rfind("DisableSecurity", 0) == 0);
        if (Refused) {
          EXPECT_TRUE(EFI_ERROR(Status)) << Step;
        } else if (Step != "BlockSid" && Step != "ReservedOperation") {
          EXPECT_EQ(Status, EFI_SUCCESS) << Step;
        }
      }
      EXPECT_EQ(Steps.size(), AfterReadyToBoot ? 16u : 14u);  // the first attach and detach
    }
  }
}

struct SmmMishap {
  const char *Name;
  EFI_STATUS Refusal;       // EFI_SUCCESS: the handler takes the record
  uint64_t ReturnedSize;    // 0: CommSize left as sent
};

TEST(SecretScanE2e, UnlockWhoseHandOffGoesWrong_CredentialClearedFromTheCommunicationBuffer) {
  const SmmMishap Mishaps[] = {
      {"handler takes it", EFI_SUCCESS, 0},
      {"handler refuses it", EFI_DEVICE_ERROR, 0},
      {"handler shrinks CommSize", EFI_SUCCESS, 24},
  };
  for (const SmmMishap &M : Mishaps) {
    SCOPED_TRACE(M.Name);
    testsupport::PlatformBench Bench;
    size_t Index = Bench.AddRootPortDrive();
    ASSERT_EQ(Bench.Boot(), EFI_SUCCESS);
    Bench.EndOfDxe();
    testsupport::SecretScan Scan(Bench.Firmware());
    Scan.AddSecret("administrator password", "Scan-Admin-Pass");
    ASSERT_EQ(Bench.Storage().Attach(Index), EFI_SUCCESS);
    DriveSecurityProtocol *Security = Bench.Security(Index);
    testsupport::Password Admin("Scan-Admin-Pass");
    ASSERT_EQ(Security->SetPassword(Security, DRIVE_PASSWORD_ADMIN, Admin.Data()), EFI_SUCCESS);
    if (M.Refusal != EFI_SUCCESS) {
      Bench.Smm().FailMessages(sim::SmmMessageKind::DriveRecord, M.Refusal);
    }
    if (M.ReturnedSize != 0) {
      Bench.Smm().SetReturnedCommSize(sim::SmmMessageKind::DriveRecord, M.ReturnedSize);
    }
    ASSERT_EQ(Security->Unlock(Security, DRIVE_PASSWORD_ADMIN, Admin.Data()), EFI_SUCCESS);
    // The record went out with the credential, so there was one to clear.
    ASSERT_FALSE(Bench.Smm().Calls().empty());
    EXPECT_NE(testsupport::Hex(Bench.Smm().Calls().back().Bytes).find(testsupport::Hex("Scan-Admin-Pass", 15)), std::string::npos);
    Scan.ScanLive("after the unlock");
    Bench.ReadyToBoot();
    Scan.ScanLive("after ReadyToBoot");
    EXPECT_TRUE(Scan.Findings().empty()) << Scan.Report();
  }
}

}  // namespace
