// An Enterprise-only drive through the installed protocols, on every record
// kind: attach, provisioning as SID, BandMaster0 and EraseMaster, the lock
// across a power cycle, unlock, password change, the operations such a drive
// does not have, and the PSID revert; after every scenario the bench's
// checks.
#include <gtest/gtest.h>

#include "records/DriveSecurityProtocol.h"
#include "tests/support/EnterpriseDrive.h"
#include "tests/support/PlatformBench.h"

namespace {

using testsupport::Password;
using testsupport::PasswordPair;
using sim::Authority;

const std::string kMsid = "MSIDMSIDMSIDMSIDMSIDMSIDMSIDMSID";
const std::string kLabel = "PSID0123456789ABCDEF0123456789AB";

std::vector<uint8_t> Reversed(const std::string &Text) { return std::vector<uint8_t>(Text.rbegin(), Text.rend()); }
std::vector<uint8_t> Bytes(const std::string &Text) { return std::vector<uint8_t>(Text.begin(), Text.end()); }

sim::DriveConfig EnterpriseDrive() { return testsupport::EnterpriseOnlyDrive(); }

// Status words: Enterprise (0x0200) with locking supported (0x0001), then
// also enabled (0x0002) and locked (0x0004).
constexpr UINT16 kEnterpriseSupported = 0x0201;
constexpr UINT16 kEnterpriseLocked = 0x0207;
constexpr UINT16 kEnterpriseUnlocked = 0x0203;

enum class Place { Port, Controller, Direct };

class EnterpriseLifecycleE2e : public ::testing::TestWithParam<Place> {
 protected:
  void SetUp() override {
    switch (GetParam()) {
      case Place::Port: Index = Bench.AddRootPortDrive(EnterpriseDrive(), 1); break;
      case Place::Controller: Index = Bench.AddControllerDrive(1, EnterpriseDrive()); break;
      case Place::Direct: Index = Bench.AddDirectDrive(EnterpriseDrive()); break;
    }
    ASSERT_EQ(Bench.Boot(), EFI_SUCCESS);
    Bench.EndOfDxe();
    ASSERT_EQ(Bench.Storage().Attach(Index), EFI_SUCCESS) << Bench.Traces();
    Security = Bench.Security(Index);
    ASSERT_NE(Security, nullptr);
    Psid = Bench.Storage().PsidRevert(Index);
    ASSERT_NE(Psid, nullptr);
  }

  void TearDown() override { EXPECT_TRUE(Bench.Clean()) << Bench.Traces(); }

  sim::SimDrive &Drive() { return Bench.Drive(Index); }

  UINT16 StatusWord() { return testsupport::StatusWord(Security); }
  UINT32 CapabilityWord() { return testsupport::CapabilityWord(Security); }
  EFI_STATUS Unlock(UINT16 Flags, const std::string &Text) {
    Password P(Text);
    return Security->Unlock(Security, Flags, P.Data());
  }
  EFI_STATUS SetPassword(UINT16 Flags, const std::string &Text) {
    Password P(Text);
    return Security->SetPassword(Security, Flags, P.Data());
  }
  EFI_STATUS ChangePassword(UINT16 Flags, const std::string &Current, const std::string &New) {
    PasswordPair P(Current, New);
    return Security->SetPassword(Security, Flags, P.Data());
  }

  void ExpectMasterPins(const std::vector<uint8_t> &Pin) {
    for (Authority A : {Authority::Sid, Authority::BandMaster0, Authority::EraseMaster})
      EXPECT_EQ(Drive().Pin(A), Pin) << static_cast<int>(A);
  }

  testsupport::PlatformBench Bench;
  size_t Index = 0;
  DriveSecurityProtocol *Security = nullptr;
  PsidRevertProtocol *Psid = nullptr;
};

TEST_P(EnterpriseLifecycleE2e, ProvisionLockUnlockChangeAndPsidRevert) {
  EXPECT_EQ(StatusWord(), kEnterpriseSupported);
  EXPECT_EQ(CapabilityWord(), 0xAu);

  ASSERT_EQ(SetPassword(DRIVE_PASSWORD_ADMIN, "ent-admin"), EFI_SUCCESS) << Bench.Traces();
  ExpectMasterPins(Reversed("ent-admin"));
  EXPECT_EQ(Drive().Pin(Authority::BandMaster1), Bytes(kMsid));
  EXPECT_TRUE(Drive().ReadLockEnabled() && Drive().WriteLockEnabled());
  EXPECT_TRUE(Drive().ReadLocked() && Drive().WriteLocked());
  EXPECT_EQ(Drive().LockOnReset(), std::vector<uint8_t>{0});
  EXPECT_EQ(StatusWord(), kEnterpriseLocked);
  EXPECT_EQ(CapabilityWord(), 0x1000Au);

  Drive().PowerCycle();
  EXPECT_TRUE(Drive().ReadLocked());
  // A wrong password is answered SUCCESS with the result FALSE: refused.
  EXPECT_EQ(Unlock(DRIVE_PASSWORD_ADMIN, "not-it"), EFI_ACCESS_DENIED);
  EXPECT_TRUE(Drive().ReadLocked());
  EXPECT_EQ(Unlock(DRIVE_PASSWORD_ADMIN, "ent-admin"), EFI_SUCCESS);
  EXPECT_FALSE(Drive().ReadLocked() || Drive().WriteLocked());
  EXPECT_EQ(StatusWord(), kEnterpriseUnlocked);

  ASSERT_EQ(ChangePassword(DRIVE_PASSWORD_ADMIN, "ent-admin", "ent-admin-2"), EFI_SUCCESS);
  ExpectMasterPins(Reversed("ent-admin-2"));
  Drive().PowerCycle();
  EXPECT_EQ(Unlock(DRIVE_PASSWORD_ADMIN, "ent-admin"), EFI_ACCESS_DENIED);
  EXPECT_EQ(ChangePassword(DRIVE_PASSWORD_ADMIN, "ent-admin", "ent-admin-3"), EFI_ACCESS_DENIED);
  EXPECT_EQ(Unlock(DRIVE_PASSWORD_ADMIN, "ent-admin-2"), EFI_SUCCESS);

  // Refused before the drive is touched, whatever the flags.
  uint64_t Sends = Drive().SendCount();
  uint64_t Receives = Drive().ReceiveCount();
  for (UINT16 Flags : {(UINT16)DRIVE_PASSWORD_ADMIN, (UINT16)0, (UINT16)0xFFFF}) {
    Password Admin("ent-admin-2");
    EXPECT_EQ(Security->DisableSecurity(Security, Flags, Admin.Data()), EFI_DEVICE_ERROR);
  }
  EXPECT_EQ(Drive().SendCount(), Sends);
  EXPECT_EQ(Drive().ReceiveCount(), Receives);

  std::string Label = kLabel;
  ASSERT_EQ(Psid->PsidRevert(Psid, Label.data()), EFI_SUCCESS) << Bench.Traces();
  ExpectMasterPins(Bytes(kMsid));
  EXPECT_FALSE(Drive().ReadLockEnabled() || Drive().ReadLocked());
  EXPECT_EQ(Drive().EraseCount(), 1u);
  // On the same attach the words follow the drive, not the provisioning.
  EXPECT_EQ(StatusWord(), kEnterpriseSupported);
  EXPECT_EQ(CapabilityWord(), 0xAu);
}

TEST_P(EnterpriseLifecycleE2e, UserOperations_AnsweredAsTheDriveAnswers) {
  ASSERT_EQ(SetPassword(DRIVE_PASSWORD_ADMIN, "ent-admin"), EFI_SUCCESS);
  // The user password operations address a Locking SP this drive lacks.
  EXPECT_EQ(ChangePassword(DRIVE_PASSWORD_USER, "ent-admin", "ent-user"), EFI_DEVICE_ERROR);
  EXPECT_EQ(Drive().Pin(Authority::BandMaster1), Bytes(kMsid));
  // The user is BandMaster1 of Band1: refused with anything but its PIN.
  EXPECT_EQ(Unlock(0, "ent-user"), EFI_ACCESS_DENIED);
  EXPECT_EQ(Unlock(0, kMsid.substr(0, 32)), EFI_ACCESS_DENIED);  // reversed on the way: not its PIN
  // With its PIN, an empty Band1 opens nothing: no success, nothing to SMM.
  Drive().SetPin(Authority::BandMaster1, Reversed("band1-user"));
  size_t Records = Bench.Smm().DriveRecords().size();
  EXPECT_EQ(Unlock(0, "band1-user"), EFI_NOT_FOUND);
  EXPECT_TRUE(Drive().ReadLocked());
  EXPECT_EQ(Bench.Smm().DriveRecords().size(), Records);
  // A Band1 the platform gave blocks is unlocked; the global range stays locked.
  Drive().SetBandRange(1, 0, 4096);
  EXPECT_EQ(Unlock(0, "band1-user"), EFI_SUCCESS);
  EXPECT_FALSE(Drive().Band(1).readLocked || Drive().Band(1).writeLocked);
  EXPECT_TRUE(Drive().ReadLocked());
  ASSERT_EQ(Bench.Smm().DriveRecords().size(), Records + 1);
  EXPECT_TRUE(Bench.Smm().DriveRecords().back().HasUserCredential);
  // No Block SID feature on this drive.
  EXPECT_EQ(Security->BlockSid(Security), EFI_NOT_FOUND);
  EXPECT_EQ(StatusWord(), kEnterpriseLocked);
}

TEST_P(EnterpriseLifecycleE2e, WrongPsid_RefusedAndDriveKept) {
  ASSERT_EQ(SetPassword(DRIVE_PASSWORD_ADMIN, "ent-admin"), EFI_SUCCESS);
  for (std::string Text : {std::string("PSID-but-not-this-one"), std::string()}) {
    EXPECT_EQ(Psid->PsidRevert(Psid, Text.data()), EFI_ACCESS_DENIED);
  }
  ExpectMasterPins(Reversed("ent-admin"));
  EXPECT_TRUE(Drive().ReadLocked());
  EXPECT_EQ(Drive().EraseCount(), 0u);
  EXPECT_EQ(StatusWord(), kEnterpriseLocked);
}

INSTANTIATE_TEST_SUITE_P(Kinds, EnterpriseLifecycleE2e,
                         ::testing::Values(Place::Port, Place::Controller, Place::Direct),
                         [](const ::testing::TestParamInfo<Place> &Info) {
                           return Info.param == Place::Port         ? std::string("Port")
                                  : Info.param == Place::Controller ? std::string("Controller")
                                                                    : std::string("Direct");
                         });

}  // namespace
