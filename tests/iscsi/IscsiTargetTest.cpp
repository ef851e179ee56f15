// The target as an initiator sees it: the login QEMU's initiator does, NOP
// answers, the SCSI command set of a disk, writes through R2Ts, the
// connection closed on a malformed PDU, and the faults it can be told to
// inject.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>

#include "tests/iscsi/TestInitiator.h"

namespace {

using iscsitest::Reply;
using iscsitest::ScratchDir;
using iscsitest::TargetFixture;
using iscsitest::TestInitiator;

// Each test gets its own target with two disks: LUN 0 of 2048 blocks and LUN 1 of 64. A failed
// Open ends the test before its body runs.
class IscsiTarget : public ::testing::Test {
 protected:
  void SetUp() override {
    Image = Dir.Image("disk.img", 2048);
    Fixture = std::make_unique<TargetFixture>(Dir, std::vector<std::string>{Image, Dir.Image("second.img", 64)},
                                              Dir.File("control"));
    ASSERT_TRUE(Fixture->Open());
  }
  iscsi::Target &Target() { return *Fixture->Target; }

  // Declared before Fixture, and so destroyed after it: the directory outlives the target that has
  // its images open.
  ScratchDir Dir;
  std::string Image;
  std::unique_ptr<TargetFixture> Fixture;
};

TEST_F(IscsiTarget, OneOperationalLoginPduReachesTheFullFeaturePhase) {
  TestInitiator I(Target());
  iscsi::TextKeys Keys = TestInitiator::DefaultKeys();
  Keys.push_back({"X-com.example.Unknown", "1"});
  iscsi::Pdu R = I.LoginRequest(Keys);
  ASSERT_EQ(R.Opcode(), iscsi::kOpLoginResponse);
  EXPECT_EQ(R.Bhs[36], 0);                                 // success
  // 0x87: the transit bit, current stage 1 (operational negotiation) and next stage 3 (full
  // feature).
  EXPECT_EQ(R.Bhs[1], 0x80 | 1 << 2 | 3);                  // transit to the full feature phase
  EXPECT_NE(iscsi::Be16(R.Bhs + 14), 0u);                  // a session handle
  EXPECT_EQ(iscsi::Be32(R.Bhs + 28), I.CmdSn());           // the login's CmdSN is the first command's
  iscsi::TextKeys Answer;
  ASSERT_EQ(iscsi::ParseTextKeys(R.Data, &Answer), "");
  // A key missing from the answer reads as "(none)", so the comparison fails with a readable
  // message.
  auto Value = [&](const std::string &Key) {
    for (const auto &KV : Answer) {
      if (KV.first == Key) return KV.second;
    }
    return std::string("(none)");
  };
  EXPECT_EQ(Value("HeaderDigest"), "None");
  EXPECT_EQ(Value("TargetPortalGroupTag"), "1");
  EXPECT_EQ(Value("MaxBurstLength"), "16384");
  EXPECT_EQ(Value("InitialR2T"), "Yes");
  EXPECT_EQ(Value("X-com.example.Unknown"), "NotUnderstood");
  EXPECT_EQ(Value("MaxRecvDataSegmentLength"), std::to_string(iscsi::kMaxRecvDataSegment));
  // TEST UNIT READY is served only after login, which shows that the session is usable and not
  // just announced.
  EXPECT_EQ(I.Command({0x00}, 0, false).Status, iscsi::kStatusGood);
}

TEST_F(IscsiTarget, RefusesALoginToAnotherTargetAndAnythingBeforeLogin) {
  {
    TestInitiator I(Target());
    iscsi::Pdu R = I.LoginRequest(TestInitiator::DefaultKeys("iqn.2027-01.dev.drivesec:other"));
    EXPECT_EQ(R.Bhs[36], 2);  // initiator error
    EXPECT_EQ(R.Bhs[37], 3);  // not found
    EXPECT_TRUE(I.ClosedByTarget());
  }
  TestInitiator I(Target());
  iscsi::Pdu Nop;
  // Opcode 0 is NOP-Out; 0x40 is the immediate bit.
  Nop.Bhs[0] = 0x40;
  Nop.Bhs[1] = 0x80;
  iscsi::PutBe32(Nop.Bhs + 16, 1);
  I.SendPdu(Nop);
  EXPECT_TRUE(I.ClosedByTarget());
  EXPECT_NE(Fixture->Log().find("before the login completed"), std::string::npos);
}

TEST_F(IscsiTarget, AnswersNopOutsThatAskForIt) {
  TestInitiator I(Target());
  ASSERT_TRUE(I.Login());
  iscsi::Pdu Ping;
  Ping.Bhs[0] = 0x40;
  Ping.Bhs[1] = 0x80;
  iscsi::PutBe32(Ping.Bhs + 16, iscsi::kReservedTag);  // an answer to a ping: nothing comes back
  // No read follows this one. If the target did answer it, that answer would be the next PDU and
  // the check for tag 0x55 below would fail.
  I.SendPdu(Ping);
  iscsi::PutBe32(Ping.Bhs + 16, 0x55);
  iscsi::PutBe32(Ping.Bhs + 20, iscsi::kReservedTag);
  Ping.Data = {'p', 'i', 'n', 'g', '!'};
  I.SendPdu(Ping);
  iscsi::Pdu R;
  ASSERT_TRUE(I.ReadPdu(&R));
  EXPECT_EQ(R.Opcode(), iscsi::kOpNopIn);
  EXPECT_EQ(R.Itt(), 0x55u);
  EXPECT_EQ(R.Data, Ping.Data);
}

// Each malformed PDU after login ends the connection with a log line.
TEST_F(IscsiTarget, AMalformedPduClosesTheConnection) {
  struct Case {
    const char *What;
    std::vector<uint8_t> Bytes;
  };
  // A bare header with a task tag of 9. The length is only what the header claims; a case that
  // needs data appends it itself.
  auto Bhs = [](uint8_t Op, uint8_t Flags, uint32_t DataLength) {
    std::vector<uint8_t> B(48, 0);
    B[0] = Op;
    B[1] = Flags;
    iscsi::PutBe24(&B[5], DataLength);
    iscsi::PutBe32(&B[16], 9);
    return B;
  };
  // 0xC0 is final plus read. The 4 bytes are really sent, so the PDU is complete and only its
  // meaning is wrong.
  std::vector<uint8_t> ReadWithData = Bhs(0x01, 0xC0, 4);
  ReadWithData.resize(52, 0);
  std::vector<uint8_t> StrayDataOut = Bhs(0x05, 0x80, 4);
  // Bytes 20 to 23 are the target transfer tag. No R2T was sent on this connection, so 77 answers
  // nothing.
  iscsi::PutBe32(&StrayDataOut[20], 77);
  StrayDataOut.resize(52, 0);
  std::vector<Case> Cases = {
      {"data length over the limit", Bhs(0x04, 0x80, 0xFFFFFF)},
      {"a target opcode", Bhs(0x25, 0x80, 0)},
      {"data on a logout", Bhs(0x06, 0x80, 8)},
      {"immediate data on a read", ReadWithData},
      {"data-out nobody asked for", StrayDataOut},
      {"a second login", [&] {
         // 0x43 is a login with the immediate bit and 0x87 the flags of a good login, so only its
         // place after the first login is wrong.
         std::vector<uint8_t> B = Bhs(0x43, 0x87, 0);
         return B;
       }()},
  };
  for (const Case &C : Cases) {
    // Each case needs a connection of its own, since the one before was closed.
    TestInitiator I(Target());
    ASSERT_TRUE(I.Login()) << C.What;
    I.SendBytes(C.Bytes);
    EXPECT_TRUE(I.ClosedByTarget()) << C.What;
  }
  std::string Log = Fixture->Log();
  size_t Lines = 0;
  // Counts the log lines, so a connection that closed for some other reason is noticed as well.
  for (size_t At = Log.find("malformed PDU"); At != std::string::npos; At = Log.find("malformed PDU", At + 1)) Lines++;
  EXPECT_EQ(Lines, Cases.size()) << Log;
}

TEST_F(IscsiTarget, AnswersTheCommandSetOfADisk) {
  TestInitiator I(Target());
  ASSERT_TRUE(I.Login());
  // Answers padded to the allocation length, whatever the page holds.
  Reply Standard = I.Command({0x12, 0, 0, 0, 96}, 96, true);
  ASSERT_EQ(Standard.Status, iscsi::kStatusGood);
  ASSERT_EQ(Standard.Data.size(), 96u);
  EXPECT_EQ(Standard.Data[0], 0x00);  // a disk
  // The additional length leaves out the first 5 bytes: 36 - 5 = 31.
  EXPECT_EQ(Standard.Data[4], 31);
  EXPECT_EQ(std::string(Standard.Data.begin() + 8, Standard.Data.begin() + 16), "DRIVESEC");
  Reply Pages = I.Command({0x12, 1, 0x00, 0, 255}, 255, true);
  ASSERT_EQ(Pages.Data.size(), 255u);
  // Byte 3 is the number of pages, followed by their codes in ascending order.
  EXPECT_EQ(std::vector<uint8_t>(Pages.Data.begin() + 3, Pages.Data.begin() + 8),
            (std::vector<uint8_t>{4, 0x00, 0x80, 0x83, 0xB0}));
  Reply Limits = I.Command({0x12, 1, 0xB0, 0, 64}, 64, true);
  // 0x3C = 60 bytes follow the 4-byte page header, 64 in all.
  EXPECT_EQ(iscsi::Be16(&Limits.Data[2]), 0x3Cu);
  Reply Names = I.Command({0x12, 1, 0x83, 0, 255}, 255, true);
  EXPECT_EQ(Names.Data[5] & 0x0F, 3);  // NAA first
  Reply Serial = I.Command({0x12, 1, 0x80, 0, 64}, 64, true);
  EXPECT_EQ(std::string(Serial.Data.begin() + 4, Serial.Data.begin() + 4 + Serial.Data[3]), "DSEC1000");

  Reply Capacity = I.Command({0x25}, 8, true);
  // The capacity is given as the last block's address, 2048 - 1, not as a count.
  EXPECT_EQ(iscsi::Be32(&Capacity.Data[0]), 2047u);
  EXPECT_EQ(iscsi::Be32(&Capacity.Data[4]), 512u);
  // Service action 0x10 of opcode 0x9E is READ CAPACITY(16); its allocation length ends in byte
  // 13.
  Reply Capacity16 = I.Command({0x9E, 0x10, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 32}, 32, true);
  EXPECT_EQ(iscsi::Be64(&Capacity16.Data[0]), 2047u);

  Reply Mode6 = I.Command({0x1A, 0, 0x3F, 0, 255}, 255, true);
  ASSERT_EQ(Mode6.Data.size(), 255u);
  // The length byte does not count itself, hence the - 1: 3 + 8 + 20 + 12 = 43.
  EXPECT_EQ(Mode6.Data[0], 4 - 1 + 8 + 20 + 12);  // header, block descriptor, caching, control
  EXPECT_EQ(Mode6.Data[3], 8);
  EXPECT_EQ(Mode6.Data[2] & 0x80, 0);             // not write protected
  // The 0x08 in byte 1 asks for no block descriptor, so the caching page, also 0x08, follows the
  // 8-byte header directly. The length field takes 2 bytes: 8 - 2 + 20 = 26.
  Reply Mode10 = I.Command({0x5A, 0x08, 0x08, 0, 0, 0, 0, 0, 64}, 64, true);
  EXPECT_EQ(iscsi::Be16(&Mode10.Data[0]), 8u - 2 + 20);
  EXPECT_EQ(Mode10.Data[8], 0x08);

  Reply Luns = I.Command({0xA0, 0, 0, 0, 0, 0, 0, 0, 0, 64}, 64, true);
  // Two LUNs of 8 bytes each. The list starts at offset 8, so the second entry is at 16 and its
  // number at 17.
  EXPECT_EQ(iscsi::Be32(&Luns.Data[0]), 16u);
  EXPECT_EQ(Luns.Data[8 + 8 + 1], 1);
  Reply Sense = I.Command({0x03, 0, 0, 0, 18}, 18, true);
  EXPECT_EQ(Sense.Data[0], 0x70);
  EXPECT_EQ(I.Command({0x35}, 0, false).Status, iscsi::kStatusGood);
  EXPECT_EQ(I.Command({0x00}, 0, false).Status, iscsi::kStatusGood);

  // The sense key and code expected for each refusal. The read starts at 0x07FF = 2047, the last
  // block, and asks for two, so it is only its second block that does not exist.
  struct Refusal {
    const char *What;
    std::vector<uint8_t> Cdb;
    uint32_t Lun;
    uint8_t Key, Asc;
  } Refusals[] = {
      {"unknown opcode", {0x5E}, 0, iscsi::kSenseIllegalRequest, 0x20},
      {"unknown VPD page", {0x12, 1, 0x99, 0, 64}, 0, iscsi::kSenseIllegalRequest, 0x24},
      {"unknown mode page", {0x1A, 0, 0x19, 0, 64}, 0, iscsi::kSenseIllegalRequest, 0x24},
      {"read past the end", {0x28, 0, 0, 0, 0x07, 0xFF, 0, 0, 2}, 0, iscsi::kSenseIllegalRequest, 0x21},
      {"no such LUN", {0x00}, 5, iscsi::kSenseIllegalRequest, 0x25},
      {"security protocol not listed", {0xA2, 0x07, 0, 0, 0, 0, 0, 0, 2, 0}, 0, iscsi::kSenseIllegalRequest, 0x24},
  };
  for (const Refusal &R : Refusals) {
    // Each command offers room for 512 bytes, yet a refused one must return no data at all.
    Reply Got = I.Command(R.Cdb, 512, true, {}, R.Lun);
    EXPECT_EQ(Got.Status, iscsi::kStatusCheckCondition) << R.What;
    EXPECT_EQ(Got.Key(), R.Key) << R.What;
    EXPECT_EQ(Got.Asc(), R.Asc) << R.What;
    EXPECT_TRUE(Got.Data.empty()) << R.What;
  }
  EXPECT_NE(Fixture->Log().find("opcode 0x5e not supported (ILLEGAL REQUEST)"), std::string::npos);
}

TEST_F(IscsiTarget, SecurityProtocolZeroListsTheProtocols) {
  TestInitiator I(Target());
  ASSERT_TRUE(I.Login());
  // Bytes 6 to 9 hold the allocation length, 0x0200 = 512. The answer is padded to it although the
  // list has only three entries.
  Reply List = I.Command({0xA2, 0x00, 0x00, 0x00, 0, 0, 0, 0, 2, 0}, 512, true);
  ASSERT_EQ(List.Status, iscsi::kStatusGood);
  ASSERT_EQ(List.Data.size(), 512u);
  EXPECT_EQ(iscsi::Be16(&List.Data[6]), 3u);
  EXPECT_EQ(std::vector<uint8_t>(List.Data.begin() + 8, List.Data.begin() + 11), (std::vector<uint8_t>{0, 1, 2}));
}

TEST_F(IscsiTarget, WritesThroughImmediateDataAndR2tsAndReadsBack) {
  TestInitiator I(Target());
  ASSERT_TRUE(I.Login());
  // 80 blocks: 4 KiB immediate, the rest in bursts of at most 16 KiB.
  std::vector<uint8_t> Data(80 * 512);
  // B * 7 alone repeats every 256 bytes and would make all blocks equal. Adding the block number
  // makes the 80 blocks differ, so a burst written to the wrong place shows up.
  for (size_t B = 0; B < Data.size(); B++) Data[B] = (uint8_t)(B * 7 + B / 512);
  // 40960 bytes in all: after 4096 of immediate data 36864 remain, more than two full bursts of
  // 16384, so the target has to ask at least three times.
  Reply W = I.Command({0x2A, 0, 0, 0, 0, 100, 0, 0, 80}, (uint32_t)Data.size(), false, Data, 0, 4096);
  ASSERT_EQ(W.Status, iscsi::kStatusGood);
  // Reads with the 16-byte command what the 10-byte one wrote, so both have to agree on address
  // and length.
  Reply R = I.Command({0x88, 0, 0, 0, 0, 0, 0, 0, 0, 100, 0, 0, 0, 80}, (uint32_t)Data.size(), true);
  ASSERT_EQ(R.Status, iscsi::kStatusGood);
  EXPECT_EQ(R.Data, Data);
  // Looks at the image file too: a target that only kept the data in memory would pass the read
  // above.
  EXPECT_EQ(Dir.Read("disk.img").substr(100 * 512, Data.size()), std::string(Data.begin(), Data.end()));
  // Untouched blocks around it still hold their own byte.
  Reply Before = I.Command({0x08, 0, 0, 99, 1}, 512, true);
  EXPECT_EQ(Before.Data, std::vector<uint8_t>(512, 99));
  // A read expecting less than it asks for: cut, with the overflow said.
  Reply Short = I.Command({0x28, 0, 0, 0, 0, 5, 0, 0, 2}, 512, true);
  EXPECT_EQ(Short.Data.size(), 512u);
  EXPECT_EQ(Short.Flags & 0x04, 0x04);
  // Two blocks are 1024 bytes; 512 were expected, so 512 are left over.
  EXPECT_EQ(Short.Residual, 512u);
}

TEST_F(IscsiTarget, InjectsNotReadyUnitAttentionAndAResetsAttention) {
  TestInitiator I(Target());
  ASSERT_TRUE(I.Login());
  // The temporary stream is closed at the end of this statement, so the whole file is there before
  // the next command. The bad line stands in the middle to show that those after it still count.
  std::ofstream(Dir.File("control")) << "notready 0x00 2\nbogus line\nattention 0x25 1\nmark step two\n";
  // The count of 2 is used up by two commands; the third succeeds. 04/01 is the sense code for a
  // unit that is becoming ready.
  for (int N = 0; N < 2; N++) {
    Reply R = I.Command({0x00}, 0, false);
    EXPECT_EQ(R.Key(), iscsi::kSenseNotReady);
    EXPECT_EQ(R.Asc(), 0x04);
    EXPECT_EQ(R.Ascq(), 0x01);
  }
  EXPECT_EQ(I.Command({0x00}, 0, false).Status, iscsi::kStatusGood);
  EXPECT_EQ(I.Command({0x25}, 8, true).Key(), iscsi::kSenseUnitAttention);
  EXPECT_EQ(I.Command({0x25}, 8, true).Status, iscsi::kStatusGood);
  // The target removes the control file once it has taken it, so the faults are not armed again by
  // the next command.
  EXPECT_FALSE(std::filesystem::exists(Dir.File("control")));
  std::string Log = Fixture->Log();
  EXPECT_NE(Log.find("fault armed: notready 0x00 2"), std::string::npos);
  EXPECT_NE(Log.find("\"bogus line\" refused"), std::string::npos);
  EXPECT_NE(Log.find("mark: step two"), std::string::npos);

  // A logical unit reset: the next command but INQUIRY sees UNIT ATTENTION, once.
  iscsi::Pdu Reset;
  // An immediate task management request with function 5, logical unit reset. It carries the
  // current CmdSN without using it up.
  Reset.Bhs[0] = 0x40 | iscsi::kOpTaskManagement;
  Reset.Bhs[1] = 0x80 | 5;
  iscsi::PutBe32(Reset.Bhs + 16, I.NextItt());
  iscsi::PutBe32(Reset.Bhs + 20, iscsi::kReservedTag);
  iscsi::PutBe32(Reset.Bhs + 24, I.CmdSn());
  I.SendPdu(Reset);
  iscsi::Pdu Answer;
  ASSERT_TRUE(I.ReadPdu(&Answer));
  EXPECT_EQ(Answer.Opcode(), iscsi::kOpTaskManagementResponse);
  EXPECT_EQ(Answer.Bhs[2], 0);
  // INQUIRY is answered normally and must not clear the pending attention, which the next command
  // still has to see.
  EXPECT_EQ(I.Command({0x12, 0, 0, 0, 36}, 36, true).Status, iscsi::kStatusGood);
  Reply After = I.Command({0x00}, 0, false);
  EXPECT_EQ(After.Key(), iscsi::kSenseUnitAttention);
  // 0x29 reports a reset.
  EXPECT_EQ(After.Asc(), 0x29);
  EXPECT_EQ(I.Command({0x00}, 0, false).Status, iscsi::kStatusGood);
}

TEST_F(IscsiTarget, HoldsAnAnswerBackWhileTheConnectionGoesOn) {
  TestInitiator I(Target());
  ASSERT_TRUE(I.Login());
  // Delays one TEST UNIT READY (opcode 0x00) by 400 ms.
  Target().Arm({iscsi::FaultKind::kDelay, 0x00, 1, 400});
  auto Start = std::chrono::steady_clock::now();
  Reply Late = I.Command({0x00}, 0, false);
  auto Waited = std::chrono::steady_clock::now() - Start;
  EXPECT_EQ(Late.Status, iscsi::kStatusGood);
  EXPECT_GE(Waited, std::chrono::milliseconds(400));
  auto Again = std::chrono::steady_clock::now();
  EXPECT_EQ(I.Command({0x00}, 0, false).Status, iscsi::kStatusGood);
  // The second command has to stay well below the delay, which shows that the fault was used up by
  // the first.
  EXPECT_LT(std::chrono::steady_clock::now() - Again, std::chrono::milliseconds(300));
}

TEST_F(IscsiTarget, DropsTheConnectionHalfWayThroughAnAnswer) {
  TestInitiator I(Target());
  ASSERT_TRUE(I.Login());
  // Armed for INQUIRY (0x12), so the login goes through undisturbed and the fault strikes the
  // first answer that carries data.
  Target().Arm({iscsi::FaultKind::kDrop, 0x12, 1, 0});
  Reply Cut = I.Command({0x12, 0, 0, 0, 96}, 96, true);
  EXPECT_FALSE(Cut.Complete);
  EXPECT_EQ(Cut.Data.size(), 48u);  // half of the first Data-In, then nothing
  EXPECT_TRUE(I.ClosedByTarget());
  TestInitiator Next(Target());  // the fault is spent: a new login is served
  ASSERT_TRUE(Next.Login());
  EXPECT_EQ(Next.Command({0x12, 0, 0, 0, 96}, 96, true).Status, iscsi::kStatusGood);
}

}  // namespace
