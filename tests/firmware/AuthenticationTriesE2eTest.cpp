// A drive's authentication tries are its owner's: through the installed
// protocols, the driver's own queries and its password changes spend none,
// however often they run inside one power cycle, and the Enterprise
// operations that cannot succeed are refused before anything is sent.
// Also the operations an Enterprise provisioning that stopped half-way
// leaves to its caller.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "records/DriveSecurityProtocol.h"
#include "tests/support/EnterpriseDrive.h"
#include "tests/support/PlatformBench.h"

namespace {

using sim::Authority;
using testsupport::Password;
using testsupport::PasswordPair;

std::vector<uint8_t> Reversed(const std::string &Text) { return std::vector<uint8_t>(Text.rbegin(), Text.rend()); }

// Status words: locking supported (0x0001), enabled (0x0002), locked
// (0x0004); Enterprise adds 0x0200.
constexpr UINT16 kEnterpriseSupported = 0x0201;
constexpr UINT16 kEnterpriseUnlocked = 0x0203;
constexpr UINT16 kEnterpriseLocked = 0x0207;

class TriesBench {
 public:
  explicit TriesBench(const sim::DriveConfig &Config) {
    Index = Bench.AddRootPortDrive(Config, 1);
    EXPECT_EQ(Bench.Boot(), EFI_SUCCESS);
    Bench.EndOfDxe();
    Attach();
  }

  void Attach() {
    ASSERT_EQ(Bench.Storage().Attach(Index), EFI_SUCCESS) << Bench.Traces();
    Security = Bench.Security(Index);
    ASSERT_NE(Security, nullptr);
  }
  void Detach() { ASSERT_EQ(Bench.Storage().Detach(Index), EFI_SUCCESS); }

  sim::SimDrive &Drive() { return Bench.Drive(Index); }
  uint64_t Traffic() { return Drive().SendCount() + Drive().ReceiveCount(); }

  EFI_STATUS Provision(const std::string &Text) {
    Password P(Text);
    return Security->SetPassword(Security, DRIVE_PASSWORD_ADMIN, P.Data());
  }
  EFI_STATUS Change(UINT16 Flags, const std::string &Current, const std::string &New) {
    PasswordPair P(Current, New);
    return Security->SetPassword(Security, Flags, P.Data());
  }
  EFI_STATUS Unlock(UINT16 Flags, const std::string &Text) {
    Password P(Text);
    return Security->Unlock(Security, Flags, P.Data());
  }

  testsupport::PlatformBench Bench;
  size_t Index = 0;
  DriveSecurityProtocol *Security = nullptr;
};

sim::DriveConfig Opal() { return sim::DriveConfig{}; }

sim::DriveConfig Enterprise() { return testsupport::EnterpriseOnlyDrive(); }

// More changes than the TryLimit, each opened by the administrator's
// password: the user's tries stay untouched and both authorities unlock.
TEST(AuthenticationTriesE2e, UserPasswordChangedByTheAdministrator_SpendsNoUserTry) {
  TriesBench T(Opal());
  ASSERT_EQ(T.Provision("admin-pw"), EFI_SUCCESS);
  ASSERT_EQ(T.Change(DRIVE_PASSWORD_USER, "admin-pw", "user-0"), EFI_SUCCESS);
  const uint32_t Changes = T.Drive().Config().tryLimit + 1;
  for (uint32_t I = 1; I <= Changes; I++) {
    ASSERT_EQ(T.Change(DRIVE_PASSWORD_USER, "admin-pw", "user-" + std::to_string(I)), EFI_SUCCESS) << I;
    EXPECT_EQ(T.Drive().Tries(Authority::User1), 0u) << I;
    EXPECT_EQ(T.Drive().Tries(Authority::Admin1), 0u) << I;
  }
  // Still inside the same power cycle, where a spent try would count.
  EXPECT_EQ(T.Unlock(0, "user-" + std::to_string(Changes)), EFI_SUCCESS);
  EXPECT_EQ(T.Unlock(DRIVE_PASSWORD_ADMIN, "admin-pw"), EFI_SUCCESS);
  EXPECT_TRUE(T.Bench.Clean()) << T.Bench.Traces();
}

// The same, each change opened by the current user password: no Admin1 try.
TEST(AuthenticationTriesE2e, UserPasswordChangedByTheUser_SpendsNoAdministratorTry) {
  TriesBench T(Opal());
  ASSERT_EQ(T.Provision("admin-pw"), EFI_SUCCESS);
  ASSERT_EQ(T.Change(DRIVE_PASSWORD_USER, "admin-pw", "user-0"), EFI_SUCCESS);
  // A fresh attach knows nothing of User1: the first change must not ask
  // Admin1 with what may be the user's password.
  T.Detach();
  T.Attach();
  const uint32_t Changes = T.Drive().Config().tryLimit + 1;
  for (uint32_t I = 1; I <= Changes; I++) {
    ASSERT_EQ(T.Change(DRIVE_PASSWORD_USER, "user-" + std::to_string(I - 1), "user-" + std::to_string(I)),
              EFI_SUCCESS)
        << I;
    EXPECT_EQ(T.Drive().Tries(Authority::Admin1), 0u) << I;
    EXPECT_EQ(T.Drive().Tries(Authority::User1), 0u) << I;
  }
  EXPECT_EQ(T.Unlock(DRIVE_PASSWORD_ADMIN, "admin-pw"), EFI_SUCCESS);
  EXPECT_EQ(T.Unlock(0, "user-" + std::to_string(Changes)), EFI_SUCCESS);
  EXPECT_TRUE(T.Bench.Clean()) << T.Bench.Traces();
}

// The shortest password there is, for the administrator and the user.
TEST(AuthenticationTriesE2e, OneCharacterPasswords_AreTaken) {
  TriesBench T(Opal());
  ASSERT_EQ(T.Provision("a"), EFI_SUCCESS);
  EXPECT_EQ(T.Drive().Pin(Authority::Sid), Reversed("a"));
  ASSERT_EQ(T.Change(DRIVE_PASSWORD_ADMIN, "a", "c"), EFI_SUCCESS);
  EXPECT_EQ(T.Drive().Pin(Authority::Admin1), Reversed("c"));
  ASSERT_EQ(T.Change(DRIVE_PASSWORD_USER, "c", "u"), EFI_SUCCESS);
  EXPECT_EQ(T.Drive().Pin(Authority::User1), Reversed("u"));
  T.Drive().PowerCycle();
  EXPECT_EQ(T.Unlock(0, "u"), EFI_SUCCESS);
  EXPECT_EQ(T.Unlock(DRIVE_PASSWORD_ADMIN, "c"), EFI_SUCCESS);
  // An empty new password is still refused, unsent.
  uint64_t Traffic = T.Traffic();
  EXPECT_EQ(T.Change(DRIVE_PASSWORD_USER, "c", ""), EFI_INVALID_PARAMETER);
  EXPECT_EQ(T.Change(DRIVE_PASSWORD_ADMIN, "c", ""), EFI_INVALID_PARAMETER);
  EXPECT_EQ(T.Traffic(), Traffic + 1);  // the administrator's Level 0 read that chose the change
  EXPECT_TRUE(T.Bench.Clean()) << T.Bench.Traces();
}

// A wrong password given to DisableSecurity costs Admin1 one try, not one
// per step of the revert.
TEST(AuthenticationTriesE2e, DisableSecurityWithAWrongPassword_SpendsOneAdmin1Try) {
  TriesBench T(Opal());
  ASSERT_EQ(T.Provision("admin-pw"), EFI_SUCCESS);
  Password Wrong("not-the-admin-pw");
  EXPECT_EQ(T.Security->DisableSecurity(T.Security, DRIVE_PASSWORD_ADMIN, Wrong.Data()), EFI_ACCESS_DENIED);
  EXPECT_EQ(T.Drive().Tries(Authority::Admin1), 1u);
  EXPECT_EQ(T.Drive().Tries(Authority::Sid), 1u);  // the AdminSP revert still decides
  Password Right("admin-pw");
  EXPECT_EQ(T.Security->DisableSecurity(T.Security, DRIVE_PASSWORD_ADMIN, Right.Data()), EFI_SUCCESS);
  EXPECT_EQ(T.Drive().LockingSpLifeCycle(), 8);
  EXPECT_TRUE(T.Bench.Clean()) << T.Bench.Traces();
}

// Attach after attach of a provisioned drive inside one power cycle: the
// global-range state comes from Level 0, BandMaster0 is never asked with
// the MSID, and the administrator's password still opens it afterwards.
// Unlocked, the drive is re-attached without a TPer reset.
TEST(AuthenticationTriesE2e, EnterpriseReattached_SpendsNoBandMaster0Try) {
  TriesBench T(Enterprise());
  EXPECT_EQ(testsupport::StatusWord(T.Security), kEnterpriseSupported);
  EXPECT_EQ(T.Drive().Tries(Authority::BandMaster0), 0u);  // the factory MSID still opens it
  ASSERT_EQ(T.Provision("ent-admin"), EFI_SUCCESS);
  const uint32_t Attaches = 2 * T.Drive().Config().tryLimit + 1;
  for (uint32_t I = 0; I < Attaches; I++) {
    T.Detach();
    T.Attach();
    EXPECT_EQ(testsupport::StatusWord(T.Security), kEnterpriseLocked) << I;
    EXPECT_EQ(testsupport::CapabilityWord(T.Security), 0x1000Au) << I;
    EXPECT_EQ(T.Drive().Tries(Authority::BandMaster0), 0u) << I;
  }
  ASSERT_EQ(T.Unlock(DRIVE_PASSWORD_ADMIN, "ent-admin"), EFI_SUCCESS);
  for (uint32_t I = 0; I < 2; I++) {
    T.Detach();
    T.Attach();
    EXPECT_EQ(testsupport::StatusWord(T.Security), kEnterpriseUnlocked);
  }
  EXPECT_EQ(T.Drive().Trace().find("TPer Reset"), std::string::npos);
  EXPECT_FALSE(T.Drive().ReadLocked());
  EXPECT_TRUE(T.Bench.Clean()) << T.Bench.Traces();
}

// What an Enterprise drive cannot do is refused before anything is sent,
// whatever shape the caller's data has.
TEST(AuthenticationTriesE2e, EnterpriseUserPasswordAndDisableSecurity_RefusedUnsentInEveryForm) {
  TriesBench T(Enterprise());
  ASSERT_EQ(T.Provision("ent-admin"), EFI_SUCCESS);
  // Null, empty, 40 characters, 33 without a NUL (in a block of exactly
  // its size), a proper pair.
  std::vector<std::unique_ptr<std::vector<CHAR8>>> Forms;
  Forms.push_back(nullptr);
  Forms.push_back(std::make_unique<std::vector<CHAR8>>(66, 0));
  std::string Long(40, 'L');
  Forms.push_back(std::make_unique<std::vector<CHAR8>>(Long.begin(), Long.end() + 1));
  Forms.push_back(std::make_unique<std::vector<CHAR8>>(33, 'U'));
  PasswordPair Pair("ent-admin", "ent-user");
  Forms.push_back(std::make_unique<std::vector<CHAR8>>(Pair.Bytes.begin(), Pair.Bytes.end()));
  const uint64_t Traffic = T.Traffic();
  for (size_t F = 0; F < Forms.size(); F++) {
    CHAR8 *Data = Forms[F] ? Forms[F]->data() : nullptr;
    EXPECT_EQ(T.Security->SetPassword(T.Security, DRIVE_PASSWORD_USER, Data), EFI_DEVICE_ERROR) << F;
    EXPECT_EQ(T.Security->SetPassword(T.Security, DRIVE_PASSWORD_USER | 0x0100, Data), EFI_DEVICE_ERROR) << F;
    for (UINT16 Flags : {(UINT16)DRIVE_PASSWORD_ADMIN, (UINT16)0, (UINT16)DRIVE_PASSWORD_USER, (UINT16)0xFFFF}) {
      EXPECT_EQ(T.Security->DisableSecurity(T.Security, Flags, Data), EFI_DEVICE_ERROR) << F << " " << Flags;
    }
  }
  EXPECT_EQ(T.Traffic(), Traffic);
  EXPECT_EQ(T.Drive().Pin(Authority::BandMaster1), std::vector<uint8_t>(T.Drive().Config().msid.begin(),
                                                                        T.Drive().Config().msid.end()));
  EXPECT_TRUE(T.Bench.Clean()) << T.Bench.Traces();
}

// An EraseMaster that does not take the credential is answered SUCCESS and
// FALSE: the provisioning stops there, its PIN never written.
TEST(AuthenticationTriesE2e, EnterpriseEraseMasterRefused_ProvisioningStopsBeforeItsPin) {
  TriesBench T(Enterprise());
  T.Drive().SetPin(Authority::EraseMaster, Reversed("someone-else"));
  EXPECT_EQ(T.Provision("ent-admin"), EFI_ACCESS_DENIED);
  EXPECT_EQ(T.Drive().Pin(Authority::EraseMaster), Reversed("someone-else"));
  EXPECT_EQ(T.Drive().Trace().find("C_PIN_EraseMaster.Set"), std::string::npos);
  EXPECT_FALSE(T.Drive().ReadLockEnabled());
  EXPECT_TRUE(T.Bench.Clean()) << T.Bench.Traces();
}

// The last step of an Enterprise provisioning, the global range's one Set,
// refused: the caller sees the failure; the next GetStatus reports locking
// enabled without a BandMaster0 try (the PINs have moved, so the caller's
// next administrator call is a pair); that pair, old = new, sets the global
// range up as the first provisioning would have.
TEST(AuthenticationTriesE2e, EnterpriseLockSetRefused_GetStatusSpendsNoTryAndThePairFinishes) {
  TriesBench T(Enterprise());
  // SID: StartSession, Authenticate, Set; BandMaster0: StartSession,
  // Authenticate, Set, Authenticate, Set; the global range: StartSession,
  // Authenticate, then its Set, the 11th call.
  T.Drive().ForceStatusOnMethod(11, 0x3F);
  EXPECT_EQ(T.Provision("ent-admin"), EFI_DEVICE_ERROR);
  EXPECT_EQ(T.Drive().Pin(Authority::BandMaster0), Reversed("ent-admin"));
  EXPECT_FALSE(T.Drive().ReadLockEnabled() || T.Drive().ReadLocked());

  const uint64_t Sends = T.Drive().SendCount();
  EXPECT_EQ(testsupport::StatusWord(T.Security), kEnterpriseUnlocked);
  EXPECT_EQ(T.Drive().SendCount(), Sends);  // Level 0 only
  EXPECT_EQ(T.Drive().Tries(Authority::BandMaster0), 0u);
  EXPECT_EQ(testsupport::CapabilityWord(T.Security), 0x1000Au);

  ASSERT_EQ(T.Change(DRIVE_PASSWORD_ADMIN, "ent-admin", "ent-admin"), EFI_SUCCESS) << T.Bench.Traces();
  EXPECT_TRUE(T.Drive().ReadLockEnabled() && T.Drive().WriteLockEnabled());
  EXPECT_TRUE(T.Drive().ReadLocked() && T.Drive().WriteLocked());
  EXPECT_EQ(T.Drive().LockOnReset(), std::vector<uint8_t>{0});
  EXPECT_EQ(testsupport::StatusWord(T.Security), kEnterpriseLocked);
  // A later change leaves the global range as it is.
  ASSERT_EQ(T.Unlock(DRIVE_PASSWORD_ADMIN, "ent-admin"), EFI_SUCCESS);
  ASSERT_EQ(T.Change(DRIVE_PASSWORD_ADMIN, "ent-admin", "ent-admin-2"), EFI_SUCCESS);
  EXPECT_FALSE(T.Drive().ReadLocked());
  EXPECT_EQ(T.Drive().Tries(Authority::BandMaster0), 0u);
  EXPECT_TRUE(T.Bench.Clean()) << T.Bench.Traces();
}

}  // namespace
