// The driver against the iSCSI disk: every ReceiveData and SendData of the
// driver carried as SECURITY PROTOCOL IN and OUT through the target's PDUs
// to its drive model, the disk image refused while the model keeps the range
// locked, the drive state kept across a restart of the target (a power
// cycle), the image erased by a PSID revert, and a connection lost in the
// middle of a command left for the next power cycle to clear.
#include <gtest/gtest.h>

#include "records/DriveSecurityProtocol.h"
#include "sim/SimPlatform.h"
#include "sim/TransportTap.h"
#include "sim/drive/DriveModel.h"
#include "tests/iscsi/TestInitiator.h"

namespace {

using iscsitest::Reply;
using iscsitest::ScratchDir;
using iscsitest::TargetFixture;
using iscsitest::TestInitiator;

constexpr char kAdmin[] = "iscsi-admin-secret";
constexpr char kPsid[] = "PSID0123456789ABCDEF0123456789AB";  // the model's label

// The storage-security calls as a SCSI disk's storage driver makes them.
class ScsiSecurityResponder : public sim::TransportResponder {
 public:
  explicit ScsiSecurityResponder(TestInitiator *I) : I_(I) {}
  void Use(TestInitiator *I) { I_ = I; }
  EFI_STATUS Receive(UINT8 Protocol, UINT16 Specific, UINTN Size, VOID *Buffer, UINTN *Transferred) override {
    Commands++;
    Reply R = I_->Command(Cdb(0xA2, Protocol, Specific, Size), (uint32_t)Size, true);
    if (!R.Complete || R.Status != iscsi::kStatusGood) return EFI_DEVICE_ERROR;
    size_t N = std::min(R.Data.size(), (size_t)Size);
    std::copy(R.Data.begin(), R.Data.begin() + (long)N, (uint8_t *)Buffer);
    *Transferred = N;
    return EFI_SUCCESS;
  }
  EFI_STATUS Send(UINT8 Protocol, UINT16 Specific, UINTN Size, const VOID *Buffer) override {
    Commands++;
    const uint8_t *Bytes = (const uint8_t *)Buffer;
    Reply R = I_->Command(Cdb(0xB5, Protocol, Specific, Size), (uint32_t)Size, false,
                          std::vector<uint8_t>(Bytes, Bytes + Size));
    return R.Complete && R.Status == iscsi::kStatusGood ? EFI_SUCCESS : EFI_DEVICE_ERROR;
  }
  uint32_t Commands = 0;

 private:
  static std::vector<uint8_t> Cdb(uint8_t Op, UINT8 Protocol, UINT16 Specific, UINTN Size) {
    std::vector<uint8_t> C(12, 0);
    C[0] = Op;
    C[1] = Protocol;
    // The value's bytes as they lie in memory: a ComID the driver swapped
    // goes out MSB first.
    C[2] = (uint8_t)Specific;
    C[3] = (uint8_t)(Specific >> 8);
    iscsi::PutBe32(&C[6], (uint32_t)Size);
    return C;
  }
  TestInitiator *I_;
};

// One boot of a simulated platform whose drive is the iSCSI disk.
struct Boot {
  explicit Boot(TestInitiator *I) : Responder(I) {
    Index = Platform.AddDirectDrive();
    Tap = std::make_unique<sim::TransportTap>(Platform.Drive(Index).Protocol());
    Tap->ReplaceDrive(&Responder);
  }
  bool Attach() { return Platform.Boot() == EFI_SUCCESS && Platform.Storage().Attach(Index) == EFI_SUCCESS; }
  DriveSecurityProtocol *S() { return Platform.Security(Index); }
  EFI_STATUS Provision() {
    CHAR8 Slot[33] = {};
    std::copy(kAdmin, kAdmin + sizeof(kAdmin) - 1, Slot);
    return S()->SetPassword(S(), DRIVE_PASSWORD_ADMIN, Slot);
  }
  EFI_STATUS Unlock(const char *Password) {
    CHAR8 Slot[33] = {};
    std::copy(Password, Password + std::strlen(Password), Slot);
    return S()->Unlock(S(), DRIVE_PASSWORD_ADMIN, Slot);
  }
  uint16_t Status() {
    UINT16 Word = 0;
    EXPECT_EQ(S()->GetStatus(S(), &Word), EFI_SUCCESS);
    return Word;
  }
  sim::SimPlatform Platform;
  ScsiSecurityResponder Responder;
  size_t Index = 0;
  std::unique_ptr<sim::TransportTap> Tap;
};

class SedOverIscsi : public ::testing::Test {
 protected:
  void SetUp() override {
    Dir.Image("sed.img", 256);
    PowerOn();
  }
  // A new start of the target: the drive powers on from its state file.
  void PowerOn() {
    Initiator.reset();
    Fixture = std::make_unique<TargetFixture>(Dir, std::vector<std::string>{Dir.File("sed.img")});
    ASSERT_TRUE(Fixture->Open());
    Connect();
  }
  void Connect() {
    Initiator = std::make_unique<TestInitiator>(*Fixture->Target);
    ASSERT_TRUE(Initiator->Login());
  }
  Reply ReadBlock(uint8_t Block) { return Initiator->Command({0x28, 0, 0, 0, 0, Block, 0, 0, 1}, 512, true); }
  const sim::DriveModel &Model() { return Fixture->Target->LunAt(0)->Model(); }
  void ExpectCleanModel() {
    EXPECT_EQ(Fixture->Target->LunAt(0)->ViolationCount(), 0u) << Fixture->Target->LunAt(0)->TakeTrace();
    EXPECT_EQ(sim::OpenSessionCount(&Model()), 0u);
  }

  ScratchDir Dir;
  std::unique_ptr<TargetFixture> Fixture;
  std::unique_ptr<TestInitiator> Initiator;
};

TEST_F(SedOverIscsi, AProvisionedDiskRefusesItsDataAfterARestartUntilUnlocked) {
  {
    Boot B(Initiator.get());
    ASSERT_TRUE(B.Attach());
    ASSERT_EQ(B.Provision(), EFI_SUCCESS);
    ExpectCleanModel();
  }
  // On the wire the ComID goes MSB first: Level 0 discovery on 0x0001, the
  // session traffic on the drive's base ComID 0x07FE.
  std::string Log = Fixture->Log();
  EXPECT_NE(Log.find("cdb a2 01 00 01 "), std::string::npos);
  EXPECT_NE(Log.find("cdb b5 01 07 fe "), std::string::npos);
  EXPECT_NE(Log.find("cdb a2 01 07 fe "), std::string::npos);
  EXPECT_EQ(Dir.Read("sed.img.state").find(kAdmin), std::string::npos);

  PowerOn();
  Reply Refused = ReadBlock(5);
  EXPECT_EQ(Refused.Key(), iscsi::kSenseDataProtect);
  EXPECT_EQ(Refused.Asc(), 0x20);
  EXPECT_EQ(Refused.Ascq(), 0x02);
  EXPECT_TRUE(Refused.Data.empty());
  Reply Write = Initiator->Command({0x2A, 0, 0, 0, 0, 5, 0, 0, 1}, 512, false, std::vector<uint8_t>(512, 0xEE));
  EXPECT_EQ(Write.Key(), iscsi::kSenseDataProtect);
  EXPECT_EQ(Dir.Read("sed.img").substr(5 * 512, 512), std::string(512, 5));

  uint32_t UnlockCommands = 0;  // SECURITY PROTOCOL IN and OUT of the right unlock
  {
    Boot B(Initiator.get());
    ASSERT_TRUE(B.Attach());
    EXPECT_NE(B.Status() & DRIVE_STATUS_LOCKED, 0);
    EXPECT_EQ(B.Unlock("not-the-password"), EFI_ACCESS_DENIED);
    EXPECT_EQ(ReadBlock(5).Key(), iscsi::kSenseDataProtect);
    B.Responder.Commands = 0;
    ASSERT_EQ(B.Unlock(kAdmin), EFI_SUCCESS);
    UnlockCommands = B.Responder.Commands;
    EXPECT_EQ(ReadBlock(5).Data, std::vector<uint8_t>(512, 5));
    ExpectCleanModel();
  }

  // The same unlock on the host's simulated drive takes as many commands.
  sim::SimPlatform Host;
  size_t Drive = Host.AddDirectDrive();
  ASSERT_EQ(Host.Boot(), EFI_SUCCESS);
  ASSERT_EQ(Host.Storage().Attach(Drive), EFI_SUCCESS);
  DriveSecurityProtocol *S = Host.Security(Drive);
  CHAR8 Slot[33] = {};
  std::copy(kAdmin, kAdmin + sizeof(kAdmin) - 1, Slot);
  ASSERT_EQ(S->SetPassword(S, DRIVE_PASSWORD_ADMIN, Slot), EFI_SUCCESS);
  Host.Drive(Drive).PowerCycle();
  sim::TransportTap Tap(Host.Drive(Drive).Protocol());
  ASSERT_EQ(S->Unlock(S, DRIVE_PASSWORD_ADMIN, Slot), EFI_SUCCESS);
  EXPECT_GT(UnlockCommands, 0u);
  EXPECT_EQ(UnlockCommands, Tap.CallCount(sim::TransportCall::Any));
}

TEST_F(SedOverIscsi, APsidRevertErasesTheImage) {
  Boot B(Initiator.get());
  ASSERT_TRUE(B.Attach());
  ASSERT_EQ(B.Provision(), EFI_SUCCESS);
  CHAR8 Psid[33] = {};
  std::copy(kPsid, kPsid + 32, Psid);
  PsidRevertProtocol *Revert = B.Platform.PsidRevert(B.Index);
  ASSERT_EQ(Revert->PsidRevert(Revert, Psid), EFI_SUCCESS);
  EXPECT_EQ(ReadBlock(5).Data, std::vector<uint8_t>(512, 0));
  EXPECT_EQ(Dir.Read("sed.img"), std::string(256 * 512, '\0'));
  EXPECT_EQ(B.Status() & DRIVE_STATUS_LOCKED, 0);
  ExpectCleanModel();
  PowerOn();
  EXPECT_EQ(ReadBlock(5).Status, iscsi::kStatusGood);  // factory again after the restart
}

TEST_F(SedOverIscsi, AConnectionLostInTheMiddleOfAnUnlockFailsItAndThePowerCycleClearsIt) {
  {
    Boot B(Initiator.get());
    ASSERT_TRUE(B.Attach());
    ASSERT_EQ(B.Provision(), EFI_SUCCESS);
  }
  PowerOn();
  {
    Boot B(Initiator.get());
    ASSERT_TRUE(B.Attach());
    Fixture->Target->Arm({iscsi::FaultKind::kDrop, 0xB5, 1, 0});
    EXPECT_EQ(B.Unlock(kAdmin), EFI_DEVICE_ERROR);
    EXPECT_TRUE(Initiator->ClosedByTarget());
    EXPECT_NE(Fixture->Log().find("dropped in the middle of opcode 0xb5"), std::string::npos);
    Connect();
    EXPECT_EQ(ReadBlock(5).Key(), iscsi::kSenseDataProtect);
  }
  PowerOn();
  Boot B(Initiator.get());
  ASSERT_TRUE(B.Attach());
  ASSERT_EQ(B.Unlock(kAdmin), EFI_SUCCESS);
  EXPECT_EQ(ReadBlock(5).Data, std::vector<uint8_t>(512, 5));
  ExpectCleanModel();
}

}  // namespace
