// The DriveSecurityProtocol as other firmware components call it: found on
// the drive handle after the storage driver attached the drive.
#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "records/DriveSecurityProtocol.h"
#include "records/DriverState.h"
#include "tests/support/PlatformBench.h"

namespace {

using testsupport::Password;
using testsupport::PasswordPair;
using sim::Authority;

// Boots a simulated platform with one drive on a root port and calls the security protocol the way
// another component would. Results are checked from three sides: the status and capability words
// the driver reports, the simulated drive's own locks, PINs and counters, and the records that
// reached the SMM side. The bench, the drive index and the protocol pointer are shared by the
// helpers and tests. A test starts from an attached drive without passwords, so Provision comes
// first wherever a test needs locking enabled.
class SecurityProtocolE2e : public ::testing::Test {
 protected:
  // The order is fixed: the drive is added before boot, and the protocol is looked up only after
  // the attach. A fatal failure here makes the test framework skip the test body, so tests can use
  // Security without a null check.
  void SetUp() override {
    Index = Bench.AddRootPortDrive();
    ASSERT_EQ(Bench.Boot(), EFI_SUCCESS);
    Bench.EndOfDxe();
    ASSERT_EQ(Bench.Storage().Attach(Index), EFI_SUCCESS);
    Security = Bench.Security(Index);
    ASSERT_NE(Security, nullptr);
  }

  sim::SimDrive &Drive() { return Bench.Drive(Index); }

  UINT16 StatusWord() { return testsupport::StatusWord(Security); }
  UINT32 CapabilityWord() { return testsupport::CapabilityWord(Security); }

  // Data is passed on untouched because its layout depends on the call: one password when the
  // administrator is first set, a pair of current and new password once the drive locks or when
  // the user is set.
  EFI_STATUS SetPassword(UINT16 Flags, CHAR8 *Data) { return Security->SetPassword(Security, Flags, Data); }
  EFI_STATUS Unlock(UINT16 Flags, const std::string &Text) {
    Password P(Text);
    return Security->Unlock(Security, Flags, P.Data());
  }

  // Works only while locking is not enabled, since Data is a single password here. It leaves the
  // drive locked, so a test that needs access must unlock afterwards. A failed assertion ends this
  // helper but not the test that called it.
  void Provision(const std::string &Admin) {
    Password P(Admin);
    ASSERT_EQ(SetPassword(DRIVE_PASSWORD_ADMIN, P.Data()), EFI_SUCCESS);
  }

  // Credential records the SMM handler received after attach.
  std::vector<sim::SmmDriveRecordSeen> CredentialRecords() {
    std::vector<sim::SmmDriveRecordSeen> Out;
    for (const sim::SmmDriveRecordSeen &R : Bench.Smm().DriveRecords()) {
      // A drive can be described to SMM without any credential. Skipping such records keeps the
      // list empty until an unlock succeeds, and the order of arrival is kept, so the last entry
      // is the newest.
      if (R.HasAdminCredential || R.HasUserCredential) {
        Out.push_back(R);
      }
    }
    return Out;
  }

  testsupport::PlatformBench Bench;
  size_t Index = 0;
  DriveSecurityProtocol *Security = nullptr;
};

TEST_F(SecurityProtocolE2e, Lifecycle_EachOperationMovesTheDriveAndTheReportedWords) {
  EXPECT_EQ(StatusWord(), 0x0001);  // locking supported
  EXPECT_EQ(CapabilityWord(), 0xAu);

  Provision("first-admin");
  // The word is a sum of bits: 0x0001 supported, 0x0002 enabled and 0x0004 locked give 0x0007. The
  // unlock below clears only 0x0004, which leaves 0x0003.
  EXPECT_EQ(StatusWord(), 0x0007);  // locking supported, enabled, locked
  EXPECT_EQ(CapabilityWord(), 0x1000Au);  // no user password
  EXPECT_TRUE(Drive().ReadLocked());

  EXPECT_EQ(Unlock(DRIVE_PASSWORD_ADMIN, "first-admin"), EFI_SUCCESS);
  EXPECT_FALSE(Drive().ReadLocked());
  EXPECT_FALSE(Drive().WriteLocked());
  EXPECT_EQ(StatusWord(), 0x0003);  // locking supported, enabled

  // The first entry is the administrator's current password, which authorises the change; the
  // second is the new user password.
  PasswordPair User("first-admin", "the-user");
  EXPECT_EQ(SetPassword(DRIVE_PASSWORD_USER, User.Data()), EFI_SUCCESS);
  EXPECT_TRUE(Drive().AuthorityEnabled(Authority::User1));
  // 0xA stays as the base, 0x10000 has been set since provisioning, and the user password adds
  // 0x20000, which makes 0x3000A.
  EXPECT_EQ(CapabilityWord(), 0x3000Au);

  // The administrator's unlock is still in effect here. Without losing power the drive would be
  // open already, and the user's unlock would prove nothing.
  Drive().PowerCycle();
  EXPECT_TRUE(Drive().ReadLocked());
  EXPECT_EQ(Unlock(0, "the-user"), EFI_SUCCESS);
  EXPECT_FALSE(Drive().ReadLocked());

  PasswordPair Change("first-admin", "second-admin");
  EXPECT_EQ(SetPassword(DRIVE_PASSWORD_ADMIN, Change.Data()), EFI_SUCCESS);
  Drive().PowerCycle();
  EXPECT_EQ(Unlock(DRIVE_PASSWORD_ADMIN, "first-admin"), EFI_ACCESS_DENIED);
  EXPECT_EQ(Unlock(DRIVE_PASSWORD_ADMIN, "second-admin"), EFI_SUCCESS);

  Password Admin("second-admin");
  EXPECT_EQ(Security->DisableSecurity(Security, DRIVE_PASSWORD_ADMIN, Admin.Data()), EFI_SUCCESS);
  EXPECT_EQ(StatusWord(), 0x0001);  // locking supported
  EXPECT_EQ(CapabilityWord(), 0xAu);
  // Read from the drive itself, so the revert is not judged by the driver's two words alone.
  EXPECT_EQ(Drive().LockingSpLifeCycle(), 8);
  EXPECT_TRUE(Bench.Clean());
}

TEST_F(SecurityProtocolE2e, SetPasswordWithoutAdminOrUserBit_InvalidParameterAndNothingSent) {
  Password P("never-sent");
  // None of these has either of the two lowest bits set. 0xFFFC sets all the others, which shows
  // that stray bits do not select an authority.
  for (UINT16 Flags : {0x0000, 0x0100, 0xFFFC}) {
    SCOPED_TRACE(testing::Message() << std::hex << "flags 0x" << Flags);
    uint64_t Sends = Drive().SendCount();
    // Receives are counted as well as sends, because a discovery made before the flags are checked
    // would show up only there.
    uint64_t Receives = Drive().ReceiveCount();
    EXPECT_EQ(SetPassword(Flags, P.Data()), EFI_INVALID_PARAMETER);
    EXPECT_EQ(Drive().SendCount(), Sends);
    EXPECT_EQ(Drive().ReceiveCount(), Receives);
  }
  EXPECT_TRUE(Bench.Clean());
}

TEST_F(SecurityProtocolE2e, SetPasswordWithBothBitsAndStrayBits_ActsAsAdministrator) {
  Password P("both-bits");
  EXPECT_EQ(SetPassword(0xFFFF, P.Data()), EFI_SUCCESS);  // provisions: Data read as one password
  EXPECT_EQ(StatusWord() & 0x0002, 0x0002);  // locking enabled
  EXPECT_FALSE(Drive().AuthorityEnabled(Authority::User1));

  // On a drive that locks, the same flags read Data as a PasswordPair.
  PasswordPair Change("both-bits", "changed");
  // If the user bit won, User1 would be enabled and "changed" would be the user's password. The
  // administrator unlock below confirms that it became the administrator's.
  EXPECT_EQ(SetPassword(DRIVE_PASSWORD_ADMIN | DRIVE_PASSWORD_USER, Change.Data()), EFI_SUCCESS);
  EXPECT_FALSE(Drive().AuthorityEnabled(Authority::User1));
  EXPECT_EQ(Unlock(DRIVE_PASSWORD_ADMIN, "changed"), EFI_SUCCESS);
  EXPECT_TRUE(Bench.Clean());
}

// No GetStatus between the calls: the administrator SetPassword must follow
// what the drive is now, not what it was when last discovered.
TEST_F(SecurityProtocolE2e, AdminSetPasswordRightAfterProvisioningOrRevert_FollowsTheDrivesCurrentState) {
  Provision("one");
  PasswordPair Change("one", "two");
  // A view of the drive from before provisioning would take Data for a single first password
  // instead of a pair.
  EXPECT_EQ(SetPassword(DRIVE_PASSWORD_ADMIN, Change.Data()), EFI_SUCCESS);
  Drive().PowerCycle();
  EXPECT_EQ(Unlock(DRIVE_PASSWORD_ADMIN, "two"), EFI_SUCCESS);

  Password Two("two");
  ASSERT_EQ(Security->DisableSecurity(Security, DRIVE_PASSWORD_ADMIN, Two.Data()), EFI_SUCCESS);
  Password Three("three");
  // The opposite case: after the revert, a stale view would expect a pair where the caller passes
  // only one password.
  EXPECT_EQ(SetPassword(DRIVE_PASSWORD_ADMIN, Three.Data()), EFI_SUCCESS);
  Drive().PowerCycle();
  EXPECT_TRUE(Drive().ReadLocked());
  EXPECT_EQ(Unlock(DRIVE_PASSWORD_ADMIN, "three"), EFI_SUCCESS);
  EXPECT_TRUE(Bench.Clean());
}

TEST_F(SecurityProtocolE2e, Unlock_SmmRecordOnlyOnSuccessWithFlagsMaskedTo0101) {
  Provision("smm-admin");
  PasswordPair User("smm-admin", "smm-user");
  ASSERT_EQ(SetPassword(DRIVE_PASSWORD_USER, User.Data()), EFI_SUCCESS);
  // Setting passwords hands SMM no credential, so any record found later comes from an unlock.
  ASSERT_TRUE(CredentialRecords().empty());

  EXPECT_EQ(Unlock(DRIVE_PASSWORD_ADMIN, "wrong"), EFI_ACCESS_DENIED);
  EXPECT_EQ(Unlock(0, "wrong"), EFI_ACCESS_DENIED);
  EXPECT_TRUE(CredentialRecords().empty());

  struct Case {
    UINT16 Flags;
    const char *Password;
    UINT16 SentFlags;
    bool Admin;
  };
  // The flags sent are the caller's flags ANDed with 0x0101: 0xFFFF gives 0x0101, 0xFFFE gives
  // 0x0100, and the user bit 0x0002 disappears to give 0. A clear lowest bit therefore means the
  // user's credential.
  const Case Cases[] = {
      {0xFFFF, "smm-admin", 0x0101, true},
      {DRIVE_PASSWORD_ADMIN, "smm-admin", 0x0001, true},
      {0xFFFE, "smm-user", 0x0100, false},
      {DRIVE_PASSWORD_USER, "smm-user", 0x0000, false},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(testing::Message() << std::hex << "flags 0x" << C.Flags);
    Drive().PowerCycle();
    // Records pile up over the cases, so each case checks for exactly one more than before and
    // then looks at the last.
    size_t Before = CredentialRecords().size();
    EXPECT_EQ(Unlock(C.Flags, C.Password), EFI_SUCCESS);
    EXPECT_FALSE(Drive().ReadLocked());
    std::vector<sim::SmmDriveRecordSeen> Records = CredentialRecords();
    ASSERT_EQ(Records.size(), Before + 1);
    const sim::SmmDriveRecordSeen &R = Records.back();
    EXPECT_EQ(R.Flags, C.SentFlags);
    EXPECT_EQ(R.HasAdminCredential, C.Admin);
    EXPECT_EQ(R.HasUserCredential, !C.Admin);
    EXPECT_EQ(R.Credential, C.Password);
    EXPECT_EQ(R.Kind, (uint32_t)kDeviceKindPort);
  }
  EXPECT_TRUE(Bench.Clean());
}

TEST_F(SecurityProtocolE2e, DisableSecurityWithoutAdminBit_DisablesUser1Only) {
  Provision("keeper");
  PasswordPair User("keeper", "leaver");
  ASSERT_EQ(SetPassword(DRIVE_PASSWORD_USER, User.Data()), EFI_SUCCESS);
  ASSERT_TRUE(Drive().AuthorityEnabled(Authority::User1));

  // The administrator's password authorises the removal of the user, even though the flags carry
  // no administrator bit.
  Password Admin("keeper");
  EXPECT_EQ(Security->DisableSecurity(Security, DRIVE_PASSWORD_USER, Admin.Data()), EFI_SUCCESS);
  EXPECT_FALSE(Drive().AuthorityEnabled(Authority::User1));
  EXPECT_EQ(StatusWord() & 0x0002, 0x0002);  // locking enabled: still provisioned
  EXPECT_EQ(CapabilityWord(), 0x1000Au);
  EXPECT_EQ(Unlock(0, "leaver"), EFI_ACCESS_DENIED);
  EXPECT_TRUE(Bench.Clean());
}

TEST_F(SecurityProtocolE2e, DisableSecurityOnLockedDrive_UnlocksAndRevertsKeepingTheData) {
  Provision("revert-me");
  ASSERT_TRUE(Drive().ReadLocked());
  // Taken before the revert, because only an unchanged count shows that the data survived it.
  uint32_t Erased = Drive().EraseCount();

  Password Admin("revert-me");
  EXPECT_EQ(Security->DisableSecurity(Security, DRIVE_PASSWORD_ADMIN, Admin.Data()), EFI_SUCCESS);
  EXPECT_FALSE(Drive().ReadLocked());
  EXPECT_EQ(Drive().EraseCount(), Erased);  // the global range key is kept
  const std::string &Msid = Drive().Config().msid;
  EXPECT_EQ(Drive().Pin(Authority::Sid), std::vector<uint8_t>(Msid.begin(), Msid.end()));
  EXPECT_EQ(StatusWord() & 0x0002, 0);  // the locking-enabled bit is clear
  EXPECT_TRUE(Bench.Clean());
}

TEST_F(SecurityProtocolE2e, BlockSid_FactoryDriveBlockedProvisionedDriveRefused) {
  EXPECT_EQ(Security->BlockSid(Security), EFI_SUCCESS);
  EXPECT_TRUE(Drive().SidBlocked());
  EXPECT_EQ(StatusWord() & 0x0008, 0x0008);  // SID blocked
  EXPECT_EQ(Security->BlockSid(Security), EFI_NOT_FOUND);  // already blocked

  // The block lasts until power is lost. It has to be gone before Provision, which replaces the
  // SID PIN.
  Drive().PowerCycle();
  EXPECT_EQ(StatusWord() & 0x0008, 0);  // the SID-blocked bit is clear
  Provision("sid-owner");
  // Block SID decides from the last discovery, which GetStatus refreshes.
  EXPECT_EQ(StatusWord() & 0x0008, 0);  // the SID-blocked bit is clear
  EXPECT_EQ(Security->BlockSid(Security), EFI_NOT_FOUND);  // SID PIN no longer the MSID
  EXPECT_FALSE(Drive().SidBlocked());
  EXPECT_TRUE(Bench.Clean());
}

TEST_F(SecurityProtocolE2e, GetStatusWhenDiscoveryFails_ReturnsTheFailureAndLeavesStatusUnwritten) {
  Drive().FailTransportCall(1, EFI_DEVICE_ERROR, sim::TransportCall::Receive);
  // A marker that differs from the status words expected in these tests, so finding it unchanged
  // shows that the failed call wrote nothing.
  UINT16 Word = 0xBEEF;
  EXPECT_EQ(Security->GetStatus(Security, &Word), EFI_DEVICE_ERROR);
  EXPECT_EQ(Word, 0xBEEF);
  EXPECT_TRUE(Bench.Clean());
}

// Callers that pass no buffer get an error, not a fault, and the drive
// sees nothing.
TEST_F(SecurityProtocolE2e, AbsentOutOrCredentialReference_InvalidParameterAndNothingSent) {
  Provision("present");
  // Counted after Provision, whose own traffic must not be mistaken for that of the refused calls.
  uint64_t Sends = Drive().SendCount();
  uint64_t Receives = Drive().ReceiveCount();
  EXPECT_EQ(Security->GetStatus(Security, nullptr), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Security->GetCapabilities(Security, nullptr), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Security->SetPassword(Security, DRIVE_PASSWORD_ADMIN, nullptr), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Security->SetPassword(Security, DRIVE_PASSWORD_USER, nullptr), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Security->Unlock(Security, DRIVE_PASSWORD_ADMIN, nullptr), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Security->DisableSecurity(Security, DRIVE_PASSWORD_ADMIN, nullptr), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Security->DisableSecurity(Security, 0, nullptr), EFI_INVALID_PARAMETER);
  PsidRevertProtocol *Psid = Bench.Storage().PsidRevert(Index);
  ASSERT_NE(Psid, nullptr);
  EXPECT_EQ(Psid->PsidRevert(Psid, nullptr), EFI_INVALID_PARAMETER);
  Password Printed(Drive().Config().psid);
  // Here the credential is good and only the instance is null, so each of the two arguments is
  // tested alone.
  EXPECT_EQ(Psid->PsidRevert(nullptr, Printed.Data()), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Drive().SendCount(), Sends);
  EXPECT_EQ(Drive().ReceiveCount(), Receives);
  EXPECT_TRUE(Bench.Clean());
}

// A credential is read up to its NUL, and only within its first 33 bytes:
// one that does not end there is refused before anything is allocated or
// sent, so it costs no try on the drive. The 33-byte buffer is exactly as
// long as what is read; the 48-byte one ends after 40 characters.
TEST_F(SecurityProtocolE2e, CredentialWithoutNulInItsFirst33Bytes_RefusedBeforeAnyAllocationOrTraffic) {
  std::vector<CHAR8> Exact(33, 'A');
  std::vector<CHAR8> Longer(48, 'A');
  // Index 40 lies beyond index 32, the last byte that may be read. A search without that limit
  // would accept this as a 40-character credential.
  Longer[40] = '\0';
  PsidRevertProtocol *Psid = Bench.Storage().PsidRevert(Index);
  ASSERT_NE(Psid, nullptr);
  struct Case {
    const char *Operation;
    std::function<EFI_STATUS(CHAR8 *)> Call;
  };
  const Case Cases[] = {
      {"SetPassword admin", [&](CHAR8 *C) { return SetPassword(DRIVE_PASSWORD_ADMIN, C); }},
      {"SetPassword user", [&](CHAR8 *C) { return SetPassword(DRIVE_PASSWORD_USER, C); }},
      {"Unlock admin", [&](CHAR8 *C) { return Security->Unlock(Security, DRIVE_PASSWORD_ADMIN, C); }},
      {"Unlock user", [&](CHAR8 *C) { return Security->Unlock(Security, 0, C); }},
      {"DisableSecurity admin", [&](CHAR8 *C) { return Security->DisableSecurity(Security, DRIVE_PASSWORD_ADMIN, C); }},
      {"DisableSecurity user", [&](CHAR8 *C) { return Security->DisableSecurity(Security, 0, C); }},
      {"PsidRevert", [&](CHAR8 *C) { return Psid->PsidRevert(Psid, C); }},
  };
  for (const Case &C : Cases) {
    for (std::vector<CHAR8> *Credential : {&Exact, &Longer}) {
      SCOPED_TRACE(testing::Message() << C.Operation << ", " << Credential->size() << "-byte buffer");
      uint64_t Sends = Drive().SendCount();
      uint64_t Receives = Drive().ReceiveCount();
      uint64_t Allocations = Bench.Firmware().AllocationAttempts();
      EXPECT_EQ(C.Call(Credential->data()), EFI_INVALID_PARAMETER);
      EXPECT_EQ(Drive().SendCount(), Sends);
      EXPECT_EQ(Drive().ReceiveCount(), Receives);
      EXPECT_EQ(Bench.Firmware().AllocationAttempts(), Allocations);
    }
  }
  // The administrator's try counter confirms on the drive's side that none of the refused calls
  // reached authentication.
  EXPECT_EQ(Drive().Tries(Authority::Admin1), 0u);
  EXPECT_EQ(StatusWord() & 0x0002, 0);  // the locking-enabled bit is clear

  // 32 characters and the NUL at byte 32: the longest credential, sent.
  std::vector<CHAR8> Longest(33, 'A');
  Longest[32] = '\0';
  EXPECT_EQ(SetPassword(DRIVE_PASSWORD_ADMIN, Longest.data()), EFI_SUCCESS);
  // The PIN holds the 32 characters without the NUL.
  EXPECT_EQ(Drive().Pin(Authority::Sid), std::vector<uint8_t>(32, 'A'));
  EXPECT_EQ(Security->Unlock(Security, DRIVE_PASSWORD_ADMIN, Longest.data()), EFI_SUCCESS);
  EXPECT_TRUE(Bench.Clean());
}

// An empty new password would leave SID, Admin1 or User1 opened by nothing:
// refused with nothing sent. An empty current credential still goes to the
// drive, which may have been set up elsewhere with an empty PIN.
TEST_F(SecurityProtocolE2e, EmptyNewPassword_RefusedWithNothingSent_EmptyCurrentCredentialStillAsked) {
  Password Empty("");
  uint64_t Sends = Drive().SendCount();
  // Only sends are compared in this test. A discovery may still be received first, since the
  // drive's current state decides which entry of Data is the new password.
  EXPECT_EQ(SetPassword(DRIVE_PASSWORD_ADMIN, Empty.Data()), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Drive().SendCount(), Sends);
  EXPECT_EQ(StatusWord() & 0x0002, 0);  // the locking-enabled bit is clear
  const std::string &Msid = Drive().Config().msid;
  EXPECT_EQ(Drive().Pin(Authority::Sid), std::vector<uint8_t>(Msid.begin(), Msid.end()));

  Provision("owner");
  const std::vector<uint8_t> Owner = Drive().Pin(Authority::Sid);
  for (UINT16 Flags : {DRIVE_PASSWORD_ADMIN, DRIVE_PASSWORD_USER}) {
    SCOPED_TRACE(testing::Message() << "flags " << Flags);
    // The current password is right, so the empty new one is the only ground for refusal.
    PasswordPair ToEmpty("owner", "");
    Sends = Drive().SendCount();
    EXPECT_EQ(SetPassword(Flags, ToEmpty.Data()), EFI_INVALID_PARAMETER);
    EXPECT_EQ(Drive().SendCount(), Sends);
  }
  EXPECT_EQ(Drive().Pin(Authority::Sid), Owner);
  EXPECT_EQ(Drive().Pin(Authority::Admin1), Owner);
  EXPECT_FALSE(Drive().AuthorityEnabled(Authority::User1));

  uint32_t Methods = Drive().MethodCount();
  EXPECT_EQ(Unlock(DRIVE_PASSWORD_ADMIN, ""), EFI_ACCESS_DENIED);
  EXPECT_EQ(Security->DisableSecurity(Security, 0, Empty.Data()), EFI_ACCESS_DENIED);
  EXPECT_EQ(Drive().MethodCount() - Methods, 2u);  // one refused StartSession each
  // Both calls authenticate as Admin1, even the one that would remove the user. A total of two
  // also shows that the refused changes above cost no try.
  EXPECT_EQ(Drive().Tries(Authority::Admin1), 2u);
  EXPECT_TRUE(Bench.Clean());
}

// An instance whose Kind is out of range, or whose record holds no
// context, is refused by every operation before the drive is touched.
TEST_F(SecurityProtocolE2e, DispatchFailures_EveryOperationRefusesBeforeTouchingTheDrive) {
  struct Case {
    const char *Name;
    UINT32 Kind;
    bool EmptyRecord;
    EFI_STATUS Expected;
  };
  const Case Cases[] = {
      {"kind 0", 0, false, EFI_UNSUPPORTED},
      {"kind 4", 4, false, EFI_UNSUPPORTED},
      {"record without context", kDeviceKindPort, true, EFI_NOT_FOUND},
  };
  PortDeviceRecord Empty = {};  // never brought up
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.Name);
    // The faults go into a copy, so the driver's own instance stays intact for the following
    // cases.
    DriveSecurityProtocol Copy = *Security;
    Copy.Kind = C.Kind;
    if (C.EmptyRecord) {
      Copy.Owner = AsStorageRecord(&Empty);
    }
    // Uses the real function but points at the copy, so the PSID revert meets the same faulty Kind
    // or record.
    PsidRevertProtocol Psid = {Bench.Storage().PsidRevert(Index)->PsidRevert, &Copy};
    uint64_t Sends = Drive().SendCount();
    uint64_t Receives = Drive().ReceiveCount();
    Password P("unused");
    UINT16 Word = 0xBEEF;
    UINT32 Capabilities = 0xBEEF;
    // The arguments are valid throughout, so the expected status can come only from the instance
    // and not from a parameter check.
    EXPECT_EQ(Copy.GetStatus(&Copy, &Word), C.Expected);
    EXPECT_EQ(Copy.SetPassword(&Copy, DRIVE_PASSWORD_ADMIN, P.Data()), C.Expected);
    EXPECT_EQ(Copy.Unlock(&Copy, DRIVE_PASSWORD_ADMIN, P.Data()), C.Expected);
    EXPECT_EQ(Copy.DisableSecurity(&Copy, DRIVE_PASSWORD_ADMIN, P.Data()), C.Expected);
    EXPECT_EQ(Copy.BlockSid(&Copy), C.Expected);
    EXPECT_EQ(Copy.GetCapabilities(&Copy, &Capabilities), C.Expected);
    EXPECT_EQ(Psid.PsidRevert(&Psid, P.Data()), C.Expected);
    EXPECT_EQ(Word, 0xBEEF);
    EXPECT_EQ(Capabilities, 0xBEEFu);
    EXPECT_EQ(Drive().SendCount(), Sends);
    EXPECT_EQ(Drive().ReceiveCount(), Receives);
  }
  EXPECT_TRUE(Bench.Clean());
}

TEST_F(SecurityProtocolE2e, ReservedOperation_UnsupportedEvenForAnInstanceWhoseDriveIsGone) {
  EXPECT_EQ(Security->ReservedOperation(Security), EFI_UNSUPPORTED);
  // The function pointer is saved before the detach, so the instance need not be read afterwards.
  // The call with null then shows that the operation does not depend on its instance.
  DRIVE_SECURITY_RESERVED Reserved = Security->ReservedOperation;
  ASSERT_EQ(Bench.Storage().Detach(Index), EFI_SUCCESS);
  EXPECT_EQ(Reserved(nullptr), EFI_UNSUPPORTED);
  EXPECT_TRUE(Bench.Clean());
}

}  // namespace
