// A drive's state saved as its storage driver keeps it across a reset, and
// taken back by a fresh drive: it comes up locked, with the passwords set
// before, and the saved image holds none of them.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "records/DriveSecurityProtocol.h"
#include "sim/drive/StateImage.h"
#include "tests/support/PlatformBench.h"

namespace {

using testsupport::Password;
using testsupport::PasswordPair;
using sim::Authority;

// ProvisionedImage sets passwords through the driver's protocol on one bench and returns the
// sealed image; the tests hand that image to drives that never saw the passwords. The first test
// goes through the driver again, up to the unlocks and the PSID revert. The second alters copies
// of the image and asks the drive directly why it refuses them. Its byte offsets follow the image
// layout, so the two must change together.
const std::vector<uint8_t> kSalt = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};

// Searches in both directions, so a secret stored back to front is found too. An empty needle
// would count as found in a non-empty image, so callers must pass real text.
bool Contains(const std::vector<uint8_t> &Haystack, std::string Needle) {
  auto Found = [&](const std::string &N) {
    return std::search(Haystack.begin(), Haystack.end(), N.begin(), N.end()) != Haystack.end();
  };
  std::string Reversed(Needle.rbegin(), Needle.rend());
  return Found(Needle) || Found(Reversed);
}

EFI_STATUS Unlock(DriveSecurityProtocol *S, UINT16 Flags, const std::string &Text) {
  Password P(Text);
  return S->Unlock(S, Flags, P.Data());
}

UINT16 StatusWord(DriveSecurityProtocol *S) {
  // Preset so that a GetStatus that reports success without writing the word fails the caller's
  // comparison.
  UINT16 Word = 0xDEAD;
  EXPECT_EQ(S->GetStatus(S, &Word), EFI_SUCCESS);
  return Word;
}

// Provisions a drive with an administrator and a user password, then seals
// and saves its state.
std::vector<uint8_t> ProvisionedImage(const sim::DriveConfig &Config) {
  // EXPECT throughout, because gtest's ASSERT macros need a function that returns void and this
  // one returns the image.
  testsupport::PlatformBench Bench;
  size_t I = Bench.AddRootPortDrive(Config);
  EXPECT_EQ(Bench.Boot(), EFI_SUCCESS);
  EXPECT_EQ(Bench.Storage().Attach(I), EFI_SUCCESS);
  DriveSecurityProtocol *S = Bench.Security(I);
  Password Admin("admin-secret-1");
  EXPECT_EQ(S->SetPassword(S, DRIVE_PASSWORD_ADMIN, Admin.Data()), EFI_SUCCESS);
  PasswordPair User("admin-secret-1", "user-secret-22");
  EXPECT_EQ(S->SetPassword(S, DRIVE_PASSWORD_USER, User.Data()), EFI_SUCCESS);
  std::vector<uint8_t> Image = Bench.Drive(I).SealAndSaveState(kSalt);
  // Sealing leaves the live drive without the bytes too, and it still answers.
  EXPECT_TRUE(Bench.Drive(I).Pin(Authority::Admin1).empty());
  Bench.Drive(I).PowerCycle();
  EXPECT_EQ(Unlock(S, DRIVE_PASSWORD_ADMIN, "admin-secret-1"), EFI_SUCCESS);
  EXPECT_TRUE(Bench.NoViolations());
  return Image;
}

TEST(DriveStateE2e, ARestoredDriveIsLockedAndKnowsItsPasswordsWithoutHoldingThem) {
  for (sim::Ssc Ssc : {sim::Ssc::Opal2, sim::Ssc::Opalite, sim::Ssc::Pyrite2}) {
    SCOPED_TRACE(static_cast<int>(Ssc));
    sim::DriveConfig Config;
    Config.ssc = Ssc;
    std::vector<uint8_t> Image = ProvisionedImage(Config);
    EXPECT_FALSE(Contains(Image, "admin-secret-1"));
    EXPECT_FALSE(Contains(Image, "user-secret-22"));
    EXPECT_FALSE(Contains(Image, Config.psid));

    testsupport::PlatformBench Bench;
    size_t I = Bench.AddRootPortDrive(Config);
    // The state goes in before Boot, so the driver first meets this drive already provisioned.
    ASSERT_TRUE(Bench.Drive(I).RestoreState(Image));
    Bench.Drive(I).PowerCycle();
    ASSERT_EQ(Bench.Boot(), EFI_SUCCESS);
    ASSERT_EQ(Bench.Storage().Attach(I), EFI_SUCCESS);
    DriveSecurityProtocol *S = Bench.Security(I);
    EXPECT_EQ(StatusWord(S), DRIVE_STATUS_LOCKING_SUPPORTED | DRIVE_STATUS_LOCKING_ENABLED | DRIVE_STATUS_LOCKED);
    // One character short, then one too many: a comparison that stopped at the shorter length
    // would accept both.
    EXPECT_EQ(Unlock(S, DRIVE_PASSWORD_ADMIN, "admin-secret-"), EFI_ACCESS_DENIED);
    EXPECT_EQ(Unlock(S, DRIVE_PASSWORD_ADMIN, "admin-secret-11"), EFI_ACCESS_DENIED);
    EXPECT_EQ(Unlock(S, 0, "user-secret-22"), EFI_SUCCESS);
    EXPECT_EQ(StatusWord(S), DRIVE_STATUS_LOCKING_SUPPORTED | DRIVE_STATUS_LOCKING_ENABLED);
    // Locks the drive again; otherwise the administrator's password would be tried on a drive the
    // user has just unlocked.
    Bench.Drive(I).PowerCycle();
    EXPECT_EQ(Unlock(S, DRIVE_PASSWORD_ADMIN, "admin-secret-1"), EFI_SUCCESS);

    // The PSID, kept as a digest too, still reverts the drive to its factory state.
    PsidRevertProtocol *Revert = Bench.Storage().PsidRevert(I);
    std::string Psid = Config.psid;
    EXPECT_EQ(Revert->PsidRevert(Revert, Psid.data()), EFI_SUCCESS);
    EXPECT_EQ(StatusWord(S), DRIVE_STATUS_LOCKING_SUPPORTED);
    EXPECT_EQ(Bench.Drive(I).LockingSpLifeCycle(), 8);
    EXPECT_TRUE(Bench.NoViolations());
  }
}

TEST(DriveStateE2e, AnImageThatDoesNotFitLeavesTheDriveAtFactoryStateAndSaysWhy) {
  std::vector<uint8_t> Image = ProvisionedImage({});
  sim::DriveConfig Pyrite;
  Pyrite.ssc = sim::Ssc::Pyrite2;
  std::vector<uint8_t> Truncated(Image.begin(), Image.end() - 1);
  std::vector<uint8_t> BadMagic = Image;
  BadMagic[0] ^= 0xFF;
  // A field out of range behind an intact digest, and the same change with
  // the digest left as it was.
  std::vector<uint8_t> BadLifeCycle = Image;
  // 8 + 32 + 21 * 50 = 1090 is the offset of the life cycle byte, past 21 rows of 50 bytes; the
  // drive does not accept 7 there.
  BadLifeCycle[8 + 32 + 21 * 50] = 7;
  // Copied before the resealing below, so this image keeps the digest of the unaltered one.
  std::vector<uint8_t> Unsealed = BadLifeCycle;
  sim::SealStateImage(BadLifeCycle.data());
  std::vector<uint8_t> BadDigest = Image;
  BadDigest.back() ^= 0x01;
  std::vector<uint8_t> PinDigestFlipped = Image;  // would make the right password fail
  // 2 + 16 bytes into row 3 its PIN digest begins, and byte 5 of that is changed: 40 + 150 + 18 +
  // 5 = 213.
  PinDigestFlipped[8 + 32 + 3 * 50 + 2 + 16 + 5] ^= 0x01;
  std::vector<uint8_t> ReadLockFlipped = Image;  // a lock bit flipped
  ReadLockFlipped[8 + 32 + 21 * 50 + 3] ^= 4;
  struct Case {
    const char *Name;
    sim::DriveConfig Config;
    std::vector<uint8_t> Bytes;
  } Cases[] = {{"another SSC", Pyrite, Image},
               {"truncated", {}, Truncated},
               {"bad magic", {}, BadMagic},
               {"unknown life cycle", {}, BadLifeCycle},
               {"a changed byte under the old digest", {}, Unsealed},
               {"a flipped digest byte", {}, BadDigest},
               {"a lock bit flipped", {}, ReadLockFlipped},
               {"a flipped byte of a PIN digest", {}, PinDigestFlipped}};
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.Name);
    // A new drive for each case, so the factory values below show that the refused image left
    // nothing behind.
    sim::SimDrive Drive(C.Config);
    EXPECT_FALSE(Drive.RestoreState(C.Bytes));
    EXPECT_EQ(Drive.LockingSpLifeCycle(), 8);
    EXPECT_FALSE(Drive.ReadLockEnabled());
  }
  sim::SimDrive Opal{sim::DriveConfig{}};
  EXPECT_EQ(Opal.RestoreStateChecked(Truncated), sim::StateImageProblem::kSize);
  EXPECT_EQ(Opal.RestoreStateChecked(BadMagic), sim::StateImageProblem::kMagic);
  EXPECT_EQ(Opal.RestoreStateChecked(BadDigest), sim::StateImageProblem::kDigest);
  // This image has both a stale digest and a bad life cycle. The answer is kDigest, so the digest
  // is judged before the content, and kContent is reached only by the resealed copy.
  EXPECT_EQ(Opal.RestoreStateChecked(Unsealed), sim::StateImageProblem::kDigest);
  EXPECT_EQ(Opal.RestoreStateChecked(PinDigestFlipped), sim::StateImageProblem::kDigest);
  EXPECT_EQ(Opal.RestoreStateChecked(BadLifeCycle), sim::StateImageProblem::kContent);
  sim::SimDrive Other{Pyrite};
  EXPECT_EQ(Other.RestoreStateChecked(Image), sim::StateImageProblem::kSsc);
  // The same drive has refused six images by now and still takes the good one.
  EXPECT_EQ(Opal.RestoreStateChecked(Image), sim::StateImageProblem::kNone);
  EXPECT_TRUE(Opal.ReadLockEnabled());
}

}  // namespace
