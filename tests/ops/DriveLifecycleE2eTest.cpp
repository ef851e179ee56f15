// Whole lifecycles of a drive under the security operations, for every
// security subsystem class discovery recognises: provisioning, locking across
// power cycle and TPer reset, user and administrator passwords, try limits,
// Block SID, revert with the administrator password and with the PSID.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "drive/Discovery.h"
#include "ops/PasswordManagement.h"
#include "ops/Provisioning.h"
#include "ops/Revert.h"
#include "ops/UnlockReset.h"
#include "records/SessionRecords.h"
#include "tests/support/CredentialBuffers.h"
#include "tests/support/DriveBench.h"
#include "tests/support/ContextStates.h"

namespace {

using testsupport::kUserStateDisabled;
using testsupport::kUserStateEnabled;
using testsupport::kUserStateUnknown;
using testsupport::DriveBench;
using testsupport::Hex;
using sim::Authority;

const char kAdminPassword[] = "Admin-Pass-1";
const char kNewAdminPassword[] = "Admin-Pass-2";
const char kUserPassword[] = "User-Pass-1";
const char kWrongPassword[] = "not-the-password";

// The drive keeps its factory MSID in natural order but holds passwords as the driver sent them,
// back to front. Bytes therefore serves the factory checks and Reversed the others: "Admin-Pass-1"
// is expected as "1-ssaP-nimdA".
std::vector<uint8_t> Bytes(const std::string &Text) { return std::vector<uint8_t>(Text.begin(), Text.end()); }
std::vector<uint8_t> Reversed(const std::string &Text) { return std::vector<uint8_t>(Text.rbegin(), Text.rend()); }

// Builds the buffer the password changes take: the current text at offset 0, the new one at
// kPasswordSlotSize. Copying size() + 1 bytes takes the NUL along, so a text and its NUL have to
// fit in one slot. Callers pass data() of the temporary, which lives until the call has returned.
std::vector<UINT8> Pair(const std::string &Current, const std::string &New) {
  std::vector<UINT8> P(kPasswordPairSize, 0);
  std::memcpy(P.data(), Current.c_str(), Current.size() + 1);
  std::memcpy(P.data() + kPasswordSlotSize, New.c_str(), New.size() + 1);
  return P;
}

struct DriveCase {
  const char *Name;
  sim::Ssc Ssc;
  // Discovery has to store this code in the context at bring-up. Start stops on any other, so a
  // case cannot run on under the wrong class.
  UINT16 FeatureCode;
  bool KeepGlobalRangeKey;  // RevertSP carries the parameter
};

// The names end up in the test names, where GoogleTest needs them unique and made of letters,
// digits and underscores.
const DriveCase kDriveCases[] = {
    {"Opal2", sim::Ssc::Opal2, 0x0203, true},
    {"Opalite", sim::Ssc::Opalite, 0x0301, false},
    {"Pyrite1", sim::Ssc::Pyrite1, 0x0302, false},
    {"Pyrite2", sim::Ssc::Pyrite2, 0x0303, true},
};

// GoogleTest finds this by argument-dependent lookup and prints the case by name; without it a
// failure would show the raw bytes of the struct.
void PrintTo(const DriveCase &Case, std::ostream *Out) { *Out << Case.Name; }

// ComPacket, Packet and SubPacket headers come before the payload.
constexpr size_t kPayloadOffset = 20 + 24 + 12;

// The bench is not built in SetUp because some tests change the configuration first. A test has to
// call Start or StartProvisioned before it uses Context() or Drive(), which dereference Bench.
class DriveLifecycleE2eTest : public ::testing::TestWithParam<DriveCase> {
 protected:
  sim::DriveConfig Config() const {
    sim::DriveConfig C;
    C.ssc = GetParam().Ssc;
    return C;
  }

  // A fresh drive brought up as attach does.
  void Start(const sim::DriveConfig &C) {
    // Without this reset the assignment below would construct the new bench while the old one was
    // still alive. It matters where one test calls Start several times, as the Block SID refusals
    // do.
    Bench.reset();  // one simulated firmware at a time
    Bench = std::make_unique<DriveBench>(C);
    ASSERT_EQ(Bench->BringUp(), EFI_SUCCESS);
    ASSERT_EQ(Context()->SscFeatureCode, GetParam().FeatureCode);
  }
  void Start() { Start(Config()); }

  void StartProvisioned() {
    Start();
    ASSERT_EQ(ProvisionDrive(Context(), testsupport::Cred(kAdminPassword)), EFI_SUCCESS);
  }

  DriveContext *Context() { return Bench->Context(); }
  sim::SimDrive &Drive() { return Bench->Drive(); }

  // What the drive reports in Level 0 discovery, as GetStatus sees it.
  bool ReportsLocked() {
    // The context keeps the flags of the last discovery, so it is run again on each call;
    // otherwise a power cycle or an unlock would be judged by old flags. EXPECT is used because
    // ASSERT cannot leave a function that returns a value.
    EXPECT_EQ(RunLevel0Discovery(Context()), EFI_SUCCESS);
    bool Reported = (Context()->LockingFeatureFlags & 0x04) != 0;  // Locked
    EXPECT_EQ(Reported, Drive().ReadLocked() && Drive().WriteLocked());
    return Reported;
  }

  // Looks into the simulated drive itself instead of asking the driver, so a revert that the
  // driver merely believes in is noticed. The MSID is expected in natural order, and the life
  // cycle back at 8, where provisioning had made it 9.
  void ExpectFactoryState() {
    EXPECT_EQ(Drive().Pin(Authority::Sid), Bytes(Drive().Config().msid)) << Hex(Drive().Pin(Authority::Sid));
    EXPECT_EQ(Drive().LockingSpLifeCycle(), 8);
    EXPECT_FALSE(Drive().ReadLockEnabled());
    EXPECT_FALSE(Drive().WriteLockEnabled());
    EXPECT_FALSE(Drive().ReadLocked());
    EXPECT_FALSE(Drive().WriteLocked());
    EXPECT_FALSE(Drive().AuthorityEnabled(Authority::User1));
  }

  std::unique_ptr<DriveBench> Bench;
};

TEST_P(DriveLifecycleE2eTest, ProvisionDrive_FreshDrive_LocksAcrossPowerCycleAndTperReset) {
  // A failed ASSERT inside a helper leaves only that helper. The wrapper ends the test body too,
  // before it goes on with a drive that never came up.
  ASSERT_NO_FATAL_FAILURE(Start());
  ASSERT_FALSE(ReportsLocked());

  ASSERT_EQ(ProvisionDrive(Context(), testsupport::Cred(kAdminPassword)), EFI_SUCCESS);

  // The drive holds the password as the driver sent it: reversed.
  EXPECT_EQ(Drive().Pin(Authority::Sid), Reversed(kAdminPassword)) << Hex(Drive().Pin(Authority::Sid));
  EXPECT_EQ(Drive().Pin(Authority::Admin1), Reversed(kAdminPassword)) << Hex(Drive().Pin(Authority::Admin1));
  EXPECT_EQ(Drive().LockingSpLifeCycle(), 9);
  EXPECT_TRUE(Drive().ReadLockEnabled());
  EXPECT_TRUE(Drive().WriteLockEnabled());
  // Provisioning itself leaves the range locked; the first lock does not wait for a reset.
  EXPECT_TRUE(Drive().ReadLocked());
  EXPECT_TRUE(Drive().WriteLocked());
  // The reset types after which the range locks again: 0 is the power cycle, 3 the programmatic
  // reset. The rest of the test puts the drive through both.
  EXPECT_EQ(Drive().LockOnReset(), std::vector<uint8_t>({0, 3}));
  EXPECT_TRUE(Drive().ProgrammaticResetEnabled());
  const std::vector<Authority> Users = {Authority::User1, Authority::User2};
  // Both columns have to be open to the users, or a user could log in and still be refused when
  // clearing a lock. The vectors are compared in order, User1 first.
  EXPECT_EQ(Drive().AceAuthorities(sim::LockAce::ReadLocked), Users);
  EXPECT_EQ(Drive().AceAuthorities(sim::LockAce::WriteLocked), Users);
  EXPECT_EQ(Context()->UserPasswordState, kUserStateDisabled);

  Bench->PowerCycle();
  EXPECT_TRUE(ReportsLocked());

  ASSERT_EQ(UnlockDrive(Context(), testsupport::Cred(kAdminPassword), kAdmin1Password), EFI_SUCCESS);
  EXPECT_FALSE(ReportsLocked());
  EXPECT_EQ(Context()->UserPasswordState, kUserStateDisabled);

  uint64_t Receives = Drive().ReceiveCount();
  ASSERT_EQ(ResetTper(Bench->Record(), Bench->Kind()), EFI_SUCCESS);
  EXPECT_EQ(Drive().TperResetCount(), 1u);
  EXPECT_EQ(Drive().ReceiveCount(), Receives);  // no answer is read
  // The TCG assigns the TPer reset ComID 0x0004 under security protocol 2, and the drive records
  // it with its bytes swapped, as 0x0400. The Block SID test expects 0x0500 for ComID 0x0005 in
  // the same way.
  EXPECT_EQ(Drive().LastProtocolId(), 2);
  EXPECT_EQ(Drive().LastSpecificData(), 0x0400);
  EXPECT_EQ(Drive().LastSent(), std::vector<uint8_t>(512, 0)) << Hex(Drive().LastSent());
  EXPECT_TRUE(ReportsLocked());

  ASSERT_EQ(UnlockDrive(Context(), testsupport::Cred(kAdminPassword), kAdmin1Password), EFI_SUCCESS);
  EXPECT_FALSE(ReportsLocked());
  EXPECT_TRUE(Bench->Clean());
}

TEST_P(DriveLifecycleE2eTest, SetUserPassword_EnableUnlockChangeDisable_FollowsUser1) {
  ASSERT_NO_FATAL_FAILURE(StartProvisioned());

  // Unknown state: the drive is asked first, with the administrator password.
  Context()->UserPasswordState = kUserStateUnknown;
  // The query finds User1 disabled, so the first slot has to hold the administrator password. The
  // call then enables User1 and gives it the second slot as its PIN.
  ASSERT_EQ(SetUserPassword(Context(), Pair(kAdminPassword, kUserPassword).data()), EFI_SUCCESS);
  EXPECT_TRUE(Drive().AuthorityEnabled(Authority::User1));
  EXPECT_EQ(Drive().Pin(Authority::User1), Reversed(kUserPassword)) << Hex(Drive().Pin(Authority::User1));
  EXPECT_EQ(Context()->UserPasswordState, kUserStateEnabled);

  Bench->PowerCycle();
  ASSERT_TRUE(ReportsLocked());
  ASSERT_EQ(UnlockDrive(Context(), testsupport::Cred(kUserPassword), kUser1Password), EFI_SUCCESS);
  EXPECT_FALSE(ReportsLocked());
  EXPECT_EQ(Context()->UserPasswordState, kUserStateEnabled);

  // Changed with the user's own password, then with the administrator's.
  ASSERT_EQ(SetUserPassword(Context(), Pair(kUserPassword, "User-Pass-2").data()), EFI_SUCCESS);
  EXPECT_EQ(Drive().Pin(Authority::User1), Reversed("User-Pass-2")) << Hex(Drive().Pin(Authority::User1));
  // The first slot now holds a password that is not User1's, and the change still succeeds: an
  // administrator can replace a user password without knowing it.
  ASSERT_EQ(SetUserPassword(Context(), Pair(kAdminPassword, "User-Pass-3").data()), EFI_SUCCESS);
  EXPECT_EQ(Drive().Pin(Authority::User1), Reversed("User-Pass-3")) << Hex(Drive().Pin(Authority::User1));
  EXPECT_EQ(Context()->UserPasswordState, kUserStateEnabled);

  // An administrator unlock learns the user state from the drive.
  Context()->UserPasswordState = kUserStateUnknown;
  // No power cycle came in between, so the drive is already unlocked. Unlocking it again succeeds
  // and still refreshes the cached user state.
  ASSERT_EQ(UnlockDrive(Context(), testsupport::Cred(kAdminPassword), kAdmin1Password), EFI_SUCCESS);
  EXPECT_EQ(Context()->UserPasswordState, kUserStateEnabled);

  ASSERT_EQ(DisableUser1(Context(), testsupport::Cred(kAdminPassword)), EFI_SUCCESS);
  EXPECT_FALSE(Drive().AuthorityEnabled(Authority::User1));
  EXPECT_EQ(Context()->UserPasswordState, kUserStateDisabled);
  Bench->PowerCycle();
  // With User1 disabled even its last valid PIN is refused. The refused login also turns the
  // cached state from disabled to unknown, so the next password change has to ask the drive before
  // it acts.
  EXPECT_EQ(UnlockDrive(Context(), testsupport::Cred("User-Pass-3"), kUser1Password), EFI_ACCESS_DENIED);
  EXPECT_EQ(Context()->UserPasswordState, kUserStateUnknown);
  EXPECT_TRUE(ReportsLocked());
  EXPECT_TRUE(Bench->Clean());
}

// A refused query teaches nothing about User1, so the state has to stay unknown. Had it become
// enabled or disabled, the next call would act on a guess instead of asking the drive.
TEST_P(DriveLifecycleE2eTest, SetUserPassword_UnknownStateWrongAdminPassword_FailsInTheQueryAndChangesNothing) {
  ASSERT_NO_FATAL_FAILURE(StartProvisioned());
  Context()->UserPasswordState = kUserStateUnknown;

  EXPECT_EQ(SetUserPassword(Context(), Pair(kWrongPassword, kUserPassword).data()), EFI_ACCESS_DENIED);

  EXPECT_FALSE(Drive().AuthorityEnabled(Authority::User1));
  EXPECT_EQ(Context()->UserPasswordState, kUserStateUnknown);
  EXPECT_TRUE(Bench->Clean());
}

TEST_P(DriveLifecycleE2eTest, ChangeAdminPassword_CurrentPassword_ReplacesSidAndAdmin1AndWipesItsCopies) {
  ASSERT_NO_FATAL_FAILURE(StartProvisioned());
  std::vector<std::string> FreedSecrets;
  // Sees the contents of pool blocks at the moment they are freed, when neither password may be
  // left in them. Checks on the drive's PINs could not show such a copy.
  Bench->Firmware().SetFreeObserver([&](const sim::PoolAllocation &Block, const uint8_t *Data) {
    // The block is copied by its size, not as a C string, because a password may lie behind NUL
    // bytes.
    std::string Content(reinterpret_cast<const char *>(Data), Block.Size);
    for (const char *Secret : {kAdminPassword, kNewAdminPassword}) {
      if (Content.find(Secret) != std::string::npos) {
        FreedSecrets.push_back(Secret);
      }
    }
  });

  ASSERT_EQ(ChangeAdminPassword(Context(), Pair(kAdminPassword, kNewAdminPassword).data()), EFI_SUCCESS);

  // front() on an empty vector would be undefined, but GoogleTest evaluates the message only when
  // the expectation fails, and then the vector has at least one entry.
  EXPECT_TRUE(FreedSecrets.empty()) << "freed unwiped: " << FreedSecrets.front();
  EXPECT_EQ(Drive().Pin(Authority::Sid), Reversed(kNewAdminPassword)) << Hex(Drive().Pin(Authority::Sid));
  EXPECT_EQ(Drive().Pin(Authority::Admin1), Reversed(kNewAdminPassword)) << Hex(Drive().Pin(Authority::Admin1));
  Bench->PowerCycle();
  EXPECT_EQ(UnlockDrive(Context(), testsupport::Cred(kAdminPassword), kAdmin1Password), EFI_ACCESS_DENIED);
  EXPECT_TRUE(ReportsLocked());
  EXPECT_EQ(UnlockDrive(Context(), testsupport::Cred(kNewAdminPassword), kAdmin1Password), EFI_SUCCESS);
  EXPECT_FALSE(ReportsLocked());
  // The old password no longer opens the SID either.
  EXPECT_EQ(ChangeAdminPassword(Context(), Pair(kAdminPassword, "Admin-Pass-3").data()), EFI_ACCESS_DENIED);
  EXPECT_EQ(Drive().Pin(Authority::Sid), Reversed(kNewAdminPassword));
  // The lambda refers to the local FreedSecrets, while Bench belongs to the fixture and outlives
  // the test body. It has to be taken off here, or a later free would reach a vector that is gone.
  Bench->Firmware().SetFreeObserver(nullptr);
  EXPECT_TRUE(Bench->Clean());
}

TEST_P(DriveLifecycleE2eTest, PasswordPair_SlotWithoutNul_RefusedBeforeAnyTraffic) {
  ASSERT_NO_FATAL_FAILURE(StartProvisioned());
  for (size_t Slot = 0; Slot < 2; Slot++) {
    SCOPED_TRACE("slot " + std::to_string(Slot + 1));
    std::vector<UINT8> Bad = Pair(kAdminPassword, kNewAdminPassword);
    // One slot of a valid pair is filled to its last byte, so it has no NUL. A reader that ran on
    // from the first slot would take the second as its tail; from the second it would reach the
    // end of the pair.
    std::memset(Bad.data() + Slot * kPasswordSlotSize, 'Z', kPasswordSlotSize);
    uint64_t Sends = Drive().SendCount();

    EXPECT_EQ(ChangeAdminPassword(Context(), Bad.data()), EFI_INVALID_PARAMETER);
    EXPECT_EQ(SetUserPassword(Context(), Bad.data()), EFI_INVALID_PARAMETER);

    EXPECT_EQ(Drive().SendCount(), Sends);
  }
  EXPECT_EQ(Drive().Pin(Authority::Sid), Reversed(kAdminPassword));
  EXPECT_TRUE(Bench->Clean());
}

TEST_P(DriveLifecycleE2eTest, UnlockDrive_WrongPassword_DeniedUntilTheTryLimitThenLockedOut) {
  ASSERT_NO_FATAL_FAILURE(StartProvisioned());
  Bench->PowerCycle();
  const uint32_t Limit = Drive().Config().tryLimit;
  // A limit of 0 would let the loop below pass without a single try.
  ASSERT_GT(Limit, 0u);

  // With a limit of 5, for example, tries 1 to 5 are denied and the sixth is the first to get
  // EFI_ABORTED: the try that uses up the limit still counts as an ordinary denial.
  for (uint32_t Try = 1; Try <= Limit; Try++) {
    SCOPED_TRACE("try " + std::to_string(Try));
    EXPECT_EQ(UnlockDrive(Context(), testsupport::Cred(kWrongPassword), kAdmin1Password), EFI_ACCESS_DENIED);
    EXPECT_EQ(Context()->UserPasswordState, kUserStateUnknown);
  }
  EXPECT_EQ(UnlockDrive(Context(), testsupport::Cred(kWrongPassword), kAdmin1Password), EFI_ABORTED);
  // Locked out: the right password is refused too, until the next power cycle.
  EXPECT_EQ(UnlockDrive(Context(), testsupport::Cred(kAdminPassword), kAdmin1Password), EFI_ABORTED);
  EXPECT_TRUE(ReportsLocked());

  Bench->PowerCycle();
  EXPECT_EQ(UnlockDrive(Context(), testsupport::Cred(kAdminPassword), kAdmin1Password), EFI_SUCCESS);
  EXPECT_FALSE(ReportsLocked());
  EXPECT_TRUE(Bench->Clean());
}

TEST_P(DriveLifecycleE2eTest, SendBlockSidCommand_FreshDrive_BlocksSidUntilPowerCycle) {
  ASSERT_NO_FATAL_FAILURE(Start());

  ASSERT_EQ(SendBlockSidCommand(Context()), EFI_SUCCESS);

  EXPECT_TRUE(Drive().SidBlocked());
  EXPECT_EQ(Drive().LastProtocolId(), 2);
  EXPECT_EQ(Drive().LastSpecificData(), 0x0500);
  std::vector<uint8_t> Payload(512, 0);
  Payload[0] = 0x01;
  EXPECT_EQ(Drive().LastSent(), Payload) << Hex(Drive().LastSent());
  // The SID can no longer take ownership: its authentication is locked out.
  EXPECT_EQ(ProvisionDrive(Context(), testsupport::Cred(kAdminPassword)), EFI_ABORTED);
  // The refused provisioning wrote nothing, so the same call can succeed once the power cycle has
  // lifted the block.
  EXPECT_EQ(Drive().Pin(Authority::Sid), Bytes(Drive().Config().msid));
  Bench->PowerCycle();
  EXPECT_FALSE(Drive().SidBlocked());
  EXPECT_EQ(ProvisionDrive(Context(), testsupport::Cred(kAdminPassword)), EFI_SUCCESS);
  EXPECT_TRUE(Bench->Clean());
}

TEST_P(DriveLifecycleE2eTest, SendBlockSidCommand_NoFeatureBlockedOrSidChanged_NotFoundWithoutTraffic) {
  struct Refusal {
    const char *Why;
    bool Feature;
    bool BlockFirst;
    bool ProvisionFirst;
  } Refusals[] = {
      {"no Block SID feature", false, false, false},
      {"SID already blocked", true, true, false},
      {"SID PIN no longer the MSID", true, false, true},
  };
  for (const Refusal &R : Refusals) {
    SCOPED_TRACE(R.Why);
    sim::DriveConfig C = Config();
    C.blockSidFeature = R.Feature;
    ASSERT_NO_FATAL_FAILURE(Start(C));
    if (R.BlockFirst) {
      ASSERT_EQ(SendBlockSidCommand(Context()), EFI_SUCCESS);
    }
    if (R.ProvisionFirst) {
      ASSERT_EQ(ProvisionDrive(Context(), testsupport::Cred(kAdminPassword)), EFI_SUCCESS);
    }
    // The refusal has to come without a send, so it can rest only on what was learned before.
    // Discovery runs again to bring the row's block or change of owner into the context, and the
    // sends are counted from after it.
    ASSERT_EQ(RunLevel0Discovery(Context()), EFI_SUCCESS);
    uint64_t Sends = Drive().SendCount();

    EXPECT_EQ(SendBlockSidCommand(Context()), EFI_NOT_FOUND);

    EXPECT_EQ(Drive().SendCount(), Sends);
    EXPECT_TRUE(Bench->Clean());
  }
}

TEST_P(DriveLifecycleE2eTest, RevertWithAdministratorPassword_ProvisionedDrive_ReturnsToFactoryState) {
  ASSERT_NO_FATAL_FAILURE(StartProvisioned());
  ASSERT_EQ(SetUserPassword(Context(), Pair(kAdminPassword, kUserPassword).data()), EFI_SUCCESS);
  Bench->PowerCycle();

  // The disable-security path: unlock, revert the Locking SP, revert the Admin SP.
  ASSERT_EQ(UnlockDrive(Context(), testsupport::Cred(kAdminPassword), kAdmin1Password), EFI_SUCCESS);
  ASSERT_EQ(RevertLockingSp(Context(), testsupport::Cred(kAdminPassword)), EFI_SUCCESS);
  // The RevertSP was the last thing sent: the TPer ended the session itself.
  std::vector<uint8_t> RevertSp = {0xF8, 0xA8, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01,
                                   0xA8, 0x00, 0x00, 0x00, 0x06, 0x00, 0x00, 0x00, 0x11, 0xF0};
  // The parameter belongs inside the argument list, so it goes in before the closing bytes. The
  // expected payload is 27 bytes long without it and 34 with it.
  if (GetParam().KeepGlobalRangeKey) {
    RevertSp.insert(RevertSp.end(), {0xF2, 0x83, 0x06, 0x00, 0x00, 0x01, 0xF3});
  }
  RevertSp.insert(RevertSp.end(), {0xF1, 0xF9, 0xF0, 0x00, 0x00, 0x00, 0xF1});
  std::vector<uint8_t> Sent = Drive().LastSent();
  // Keeps the iterators below inside the buffer: with the parameter, 56 header bytes and 34 of
  // payload make 90. What follows the payload is not compared.
  ASSERT_GE(Sent.size(), kPayloadOffset + RevertSp.size());
  std::vector<uint8_t> Payload(Sent.begin() + kPayloadOffset, Sent.begin() + kPayloadOffset + RevertSp.size());
  EXPECT_EQ(Payload, RevertSp) << "sent   " << Hex(Payload) << "\nwanted " << Hex(RevertSp);
  ASSERT_EQ(RevertAdminSp(Context(), testsupport::Cred(kAdminPassword)), EFI_SUCCESS);

  ExpectFactoryState();
  EXPECT_FALSE(ReportsLocked());
  // These are the flags that ReportsLocked has just fetched, so this check has to stay behind it.
  EXPECT_EQ((Context()->LockingFeatureFlags & 0x02), 0);  // LockingEnabled
  // Left for the next query to learn.
  EXPECT_EQ(Context()->UserPasswordState, kUserStateEnabled);
  // Factory again: provisioning works as on a new drive.
  ASSERT_EQ(ProvisionDrive(Context(), testsupport::Cred(kNewAdminPassword)), EFI_SUCCESS);
  EXPECT_EQ(Drive().Pin(Authority::Sid), Reversed(kNewAdminPassword));
  EXPECT_TRUE(Bench->Clean());
}

TEST_P(DriveLifecycleE2eTest, RevertAdminSp_WrongPassword_DeniedAndNothingReverted) {
  ASSERT_NO_FATAL_FAILURE(StartProvisioned());

  EXPECT_EQ(RevertAdminSp(Context(), testsupport::Cred(kWrongPassword)), EFI_ACCESS_DENIED);

  EXPECT_EQ(Drive().Pin(Authority::Sid), Reversed(kAdminPassword));
  EXPECT_EQ(Drive().LockingSpLifeCycle(), 9);
  EXPECT_TRUE(Drive().ReadLockEnabled());
  EXPECT_TRUE(Bench->Clean());
}

TEST_P(DriveLifecycleE2eTest, PsidRevertAdminSp_CallersPsidReversed_ReturnsToFactoryState) {
  sim::DriveConfig C = Config();
  // An erase that outlasts the default 10 polls, within the announced 10 seconds.
  C.eraseExtraPolls = 50;
  ASSERT_NO_FATAL_FAILURE(Start(C));
  ASSERT_EQ(ProvisionDrive(Context(), testsupport::Cred(kAdminPassword)), EFI_SUCCESS);
  ASSERT_EQ(SetUserPassword(Context(), Pair(kAdminPassword, kUserPassword).data()), EFI_SUCCESS);
  Bench->PowerCycle();
  const std::string Psid = Drive().Config().psid;
  const std::string ReversedPsid(Psid.rbegin(), Psid.rend());

  // A wrong PSID is an invalid parameter, not a denied credential.
  EXPECT_EQ(PsidRevertAdminSp(Context(), testsupport::Cred("WRONGPSID0123456789ABCDEF012345")), EFI_INVALID_PARAMETER);
  EXPECT_EQ(PsidRevertAdminSp(Context(), testsupport::Cred("")), EFI_INVALID_PARAMETER);
  // Neither refused PSID may have touched the owner's PIN, so the factory state checked further
  // down can only come from the accepted one.
  EXPECT_EQ(Drive().Pin(Authority::Sid), Reversed(kAdminPassword));

  ASSERT_EQ(PsidRevertAdminSp(Context(), testsupport::Cred(ReversedPsid.c_str())), EFI_SUCCESS);

  ExpectFactoryState();
  EXPECT_FALSE(ReportsLocked());
  // The revert leaves the cached state alone: it still says enabled although User1 is now off on
  // the drive, as after a revert with the password.
  EXPECT_EQ(Context()->UserPasswordState, kUserStateEnabled);
  EXPECT_TRUE(Bench->Clean());
}

// Runs each test of the fixture once per row and ends its name in the row's name, such as /Opal2,
// so a failure shows the class concerned.
INSTANTIATE_TEST_SUITE_P(Sscs, DriveLifecycleE2eTest, ::testing::ValuesIn(kDriveCases),
                         [](const ::testing::TestParamInfo<DriveCase> &Info) { return Info.param.Name; });

}  // namespace
