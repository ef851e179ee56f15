#include "firmware/ReadyToBoot.h"

#include <gtest/gtest.h>

#include <map>
#include <vector>

#include "firmware/SmmHandoff.h"
#include "platform/Firmware.h"
#include "platform/Guids.h"
#include "records/DriverState.h"
#include "tests/support/CredentialBuffers.h"
#include "tests/support/DriveBench.h"
#include "tests/support/SmmBench.h"

namespace {

using testsupport::SmmBench;
using sim::SmmMessageKind;

// One expected record. Address packs bus, device, function and register into one byte each from
// the top down: 0x00030124 is bus 0, device 3, function 1, register 0x24. Width is a code, not a
// byte count: 0, 1 and 2 mean 8, 16 and 32 bits.
struct Reg {
  uint64_t Address;
  uint32_t Width;
  uint64_t Value;
};

// The table as the handler must receive it, written out independently of the
// driver's own structures.
std::vector<uint8_t> TableBytes(const std::vector<Reg> &Regs) {
  std::vector<uint8_t> Out;
  // Writes the lowest byte first, so Put(7, 4) gives 07 00 00 00 whatever the host's byte order.
  auto Put = [&Out](uint64_t V, int Bytes) {
    for (int I = 0; I < Bytes; I++) Out.push_back((uint8_t)(V >> (8 * I)));
  };
  for (const Reg &R : Regs) {
    Put(R.Address, 8);
    Put(R.Width, 4);
    // Padding that brings the 8-byte value to offset 16 and makes each record 8 + 4 + 4 + 8 = 24
    // bytes.
    Put(0, 4);
    Put(R.Value, 8);
  }
  // The trailer follows the records: four signature bytes and a 32-bit record count. A table
  // without records is therefore still 8 bytes long.
  Out.insert(Out.end(), {'n', 's', 'b', 's'});
  Put(Regs.size(), 4);
  return Out;
}

// Gives the first table message, or nullptr if none was sent. The pointer refers to the
// simulator's own call list, so use it before anything sends again.
const sim::SmmCall *TableCall(const sim::SimSmm &Smm) {
  for (const sim::SmmCall &C : Smm.Calls()) {
    if (C.Kind == SmmMessageKind::PciRegisterTable) return &C;
  }
  return nullptr;
}

class ReadyToBootTest : public ::testing::Test {
 protected:
  SmmBench Bench;

  // The table body that was sent, checked against its CommSize.
  std::vector<uint8_t> SentTable() {
    const sim::SmmCall *Call = TableCall(Bench.Smm);
    if (Call == nullptr) {
      // ADD_FAILURE does not stop the test. The empty result cannot pass for a table either, since
      // even one without records has its 8 trailer bytes.
      ADD_FAILURE() << "no PCI register table was sent";
      return {};
    }
    // The communicate header takes 24 bytes, a 16-byte GUID and an 8-byte message length, and is
    // cut off to leave the body.
    EXPECT_EQ(Call->CommSize, Call->MessageLength + 24);
    return std::vector<uint8_t>(Call->Bytes.begin() + 24, Call->Bytes.end());
  }

  void ExpectTable(const std::vector<Reg> &Want) {
    std::vector<uint8_t> Got = SentTable();
    std::vector<uint8_t> Expected = TableBytes(Want);
    EXPECT_EQ(Got, Expected) << "\n got " << testsupport::Hex(Got) << "\nwant " << testsupport::Hex(Expected);
  }

  // Runs after every test of the fixture, also after a failed ASSERT, so the test bodies need no
  // leak check of their own.
  void TearDown() override {
    EXPECT_TRUE(Bench.NothingLeft());
    EXPECT_TRUE(Bench.Smm.Rejections().empty()) << ::testing::PrintToString(Bench.Smm.Rejections());
  }
};

// The six BARs come first and the command byte last, so a replay in this order sets the addresses
// before it turns decoding back on.
TEST_F(ReadyToBootTest, CapturePciRegisters_ControllerOnRootBus_SendsItsSevenRegistersInOrder) {
  auto &Dev = Bench.Pci.AddEndpoint(nullptr, 0x02, 0);
  // Bit 0 marks an I/O BAR. The values must arrive raw, with that flag still set.
  const uint32_t Bars[6] = {0x0000E001, 0x0000E101, 0x0000E201, 0x0000E301, 0x0000E401, 0xF7A00000};
  for (int I = 0; I < 6; I++) Dev.SetConfig(0x10 + 4 * I, 4, Bars[I]);
  Dev.SetConfig(0x04, 2, 0x0407);  // only the low byte is taken
  Bench.AddController(Dev);

  CapturePciRegisters();

  ExpectTable({{0x00020010, 2, 0x0000E001},
               {0x00020014, 2, 0x0000E101},
               {0x00020018, 2, 0x0000E201},
               {0x0002001C, 2, 0x0000E301},
               {0x00020020, 2, 0x0000E401},
               {0x00020024, 2, 0xF7A00000},
               {0x00020004, 0, 0x07}});
  // 168 bytes of records, 8 of trailer and 24 of header: 200 in all.
  EXPECT_EQ(TableCall(Bench.Smm)->CommSize, 7u * 24 + 32);
}

// Each bridge gives five records: bus numbers, I/O window, the two memory windows and the command
// byte. The outer bridge must come first, because on replay the inner one answers only once the
// outer forwards bus 1 again.
TEST_F(ReadyToBootTest, CapturePciRegisters_ControllerBehindTwoBridges_SendsOuterBridgeFirst) {
  auto &Outer = Bench.Pci.AddBridge(nullptr, 0x1C, 0);  // 00:1C.0, buses 1-2
  auto &Inner = Bench.Pci.AddBridge(&Outer, 0x00, 0);   // 01:00.0, bus 2
  auto &Dev = Bench.Pci.AddEndpoint(&Inner, 0x00, 0);   // 02:00.0
  Outer.SetConfig(0x1C, 4, 0x22A0F1F0);  // I/O base and limit; the status above them is not taken
  // The low byte, 0x06, differs from the outer bridge's 0x07, so a command byte taken from the
  // wrong bridge would show.
  Inner.SetConfig(0x04, 2, 0x0106);
  Bench.AddController(Dev);

  CapturePciRegisters();

  // Addresses use the bus a device sits on: the inner bridge is at 0x01000000 and its 0x20020201
  // reads as primary 1, secondary 2, subordinate 2. The endpoint then follows on bus 2.
  ExpectTable({{0x001C0018, 2, 0x20020100},  // primary 0, secondary 1, subordinate 2, latency 0x20
               {0x001C001C, 1, 0xF1F0},
               {0x001C0020, 2, 0xC010C010},
               {0x001C0024, 2, 0x00110011},
               {0x001C0004, 0, 0x07},
               {0x01000018, 2, 0x20020201},
               {0x0100001C, 1, 0x2121},
               {0x01000020, 2, 0xC020C020},
               {0x01000024, 2, 0x00210021},
               {0x01000004, 0, 0x06},
               {0x02000010, 2, 0xE0200000},
               {0x02000014, 2, 0xE0200100},
               {0x02000018, 2, 0xE0200200},
               {0x0200001C, 2, 0xE0200300},
               {0x02000020, 2, 0xE0200400},
               {0x02000024, 2, 0xE0200500},
               {0x02000004, 0, 0x06}});
}

// A read that fills more of the buffer than its register keeps only the
// register's own bytes: 16 bits of the bridge's I/O window, 8 of a command.
TEST_F(ReadyToBootTest, CapturePciRegisters_ReadsSpillingPastTheirWidth_KeepTheRegistersBytesOnly) {
  auto &Bridge = Bench.Pci.AddBridge(nullptr, 0x1C, 0);
  auto &Dev = Bench.Pci.AddEndpoint(&Bridge, 0x00, 0);
  Bridge.SetConfig(0x1C, 4, 0x22A0F1F0);
  Dev.SetConfig(0x04, 2, 0x0407);
  Bridge.SpillReads();
  Dev.SpillReads();
  Bench.AddController(Dev);

  CapturePciRegisters();

  std::map<uint64_t, uint64_t> Values;
  for (const auto &R : Bench.Smm.PciRegisters()) Values[R.Address] = R.Value;
  ASSERT_EQ(Values.size(), 12u);
  EXPECT_EQ(Values[0x001C001C], 0xF1F0u);
  EXPECT_EQ(Values[0x001C0004], 0x07u);
  EXPECT_EQ(Values[0x01000004], 0x07u);
  EXPECT_EQ(Values[0x01000010], 0xE0100000u) << "a 32-bit read is whole";
}

// A failed controller read skips that register only; the table still goes.
TEST_F(ReadyToBootTest, CapturePciRegisters_Bar5ReadFails_SendsSixRecords) {
  auto &Dev = Bench.Pci.AddEndpoint(nullptr, 0x03, 1);
  Dev.FailConfigRead(0x24);
  Bench.AddController(Dev);

  CapturePciRegisters();

  // The records close up over the failed one: no zero entry stands in for register 0x24, and the
  // trailer counts 6.
  ExpectTable({{0x00030110, 2, 0xE0019000},
               {0x00030114, 2, 0xE0019100},
               {0x00030118, 2, 0xE0019200},
               {0x0003011C, 2, 0xE0019300},
               {0x00030120, 2, 0xE0019400},
               {0x00030104, 0, 0x06}});
}

// Skipped controllers: the attach test comes before the path walk, so a
// skipped controller's bridges are not taken either; a controller that
// reads as absent keeps the bridge records already taken for it.
TEST_F(ReadyToBootTest, CapturePciRegisters_SkippedControllers_ContributeOnlyWhatWasTakenBeforeTheSkip) {
  auto &Bridge = Bench.Pci.AddBridge(nullptr, 0x1C, 0);
  // If this controller's path were walked, the bridge's five records would appear twice in the
  // table.
  Bench.AddController(Bench.Pci.AddEndpoint(&Bridge, 0, 0), /*Attached=*/false);
  auto &Absent = Bench.Pci.AddEndpoint(&Bridge, 1, 0);
  // All ones in the vendor and device ID is what a read from an empty slot returns.
  Absent.SetConfig(0x00, 4, 0xFFFFFFFF);
  Bench.AddController(Absent);
  auto &Empty = Bench.AddController(Bench.Pci.AddEndpoint(nullptr, 5, 0));
  // A list head linked to itself is an empty list, so this controller has a record but no drives
  // on it. No register of device 5 may appear in the table.
  Empty.Record.DeviceList.ForwardLink = Empty.Record.DeviceList.BackLink = &Empty.Record.DeviceList;

  CapturePciRegisters();

  ExpectTable({{0x001C0018, 2, 0x20010100},
               {0x001C001C, 1, 0x1111},
               {0x001C0020, 2, 0xC010C010},
               {0x001C0024, 2, 0x00110011},
               {0x001C0004, 0, 0x07}});
}

// Finding a controller handle is enough for a table to be sent, even if that controller is then
// skipped. Compare the next test, where no handle exists and no message goes out.
TEST_F(ReadyToBootTest, CapturePciRegisters_HandlesButNoRecords_SendsTheTrailerAlone) {
  Bench.AddController(Bench.Pci.AddEndpoint(nullptr, 2, 0), /*Attached=*/false);

  CapturePciRegisters();

  ExpectTable({});
  // A mismatch inside ExpectTable does not end the test, so this guards the dereferences below.
  ASSERT_NE(TableCall(Bench.Smm), nullptr);
  EXPECT_EQ(TableCall(Bench.Smm)->MessageLength, 8u);
  EXPECT_EQ(TableCall(Bench.Smm)->CommSize, 32u);
}

TEST_F(ReadyToBootTest, CapturePciRegisters_NoControllerHandles_SendsNothing) {
  // The endpoint exists on the bus but is not registered as a controller.
  Bench.Pci.AddEndpoint(nullptr, 2, 0);
  CapturePciRegisters();
  EXPECT_TRUE(Bench.Smm.Calls().empty());
}

// Records are not merged: the shared bridge is taken once per controller, which gives 2 * (5 + 7)
// = 24 records. Only addresses are compared here, not widths or values.
TEST_F(ReadyToBootTest, CapturePciRegisters_TwoControllersBehindOneBridge_TakeTheBridgeTwice) {
  auto &Bridge = Bench.Pci.AddBridge(nullptr, 0x1C, 0);
  Bench.AddController(Bench.Pci.AddEndpoint(&Bridge, 0, 0));
  Bench.AddController(Bench.Pci.AddEndpoint(&Bridge, 1, 0));

  CapturePciRegisters();

  std::vector<uint64_t> Addresses;
  for (const sim::SmmPciRegister &R : Bench.Smm.PciRegisters()) Addresses.push_back(R.Address);
  const std::vector<uint64_t> Bridge5 = {0x001C0018, 0x001C001C, 0x001C0020, 0x001C0024, 0x001C0004};
  std::vector<uint64_t> Want = Bridge5;
  for (uint64_t A : {0x10, 0x14, 0x18, 0x1C, 0x20, 0x24, 0x04}) Want.push_back(0x01000000 + A);
  Want.insert(Want.end(), Bridge5.begin(), Bridge5.end());
  for (uint64_t A : {0x10, 0x14, 0x18, 0x1C, 0x20, 0x24, 0x04}) Want.push_back(0x01010000 + A);
  EXPECT_EQ(Addresses, Want);
}

struct EndCase {
  const char *Name;
  bool FailBridgeLocation;
  // Configuration offset whose read fails. With 0 meaning none, a failure at offset 0 cannot be
  // expressed in this table.
  uint32_t FailBridgeRead;  // 0: none
};

// Anything failing inside a bridge ends the whole capture: no table at all,
// also for controllers that were fine.
TEST(ReadyToBootCaptureTest, CapturePciRegisters_BridgeFails_SendsNoTable) {
  // The command byte is the last of a bridge's five registers, so the third case shows that
  // records already taken from the same bridge are dropped as well.
  const EndCase Cases[] = {
      {"bridge GetLocation fails", true, 0},
      {"bridge window read fails", false, 0x20},
      {"bridge command read fails", false, 0x04},
  };
  for (const EndCase &C : Cases) {
    SmmBench Local;
    Local.AddController(Local.Pci.AddEndpoint(nullptr, 2, 0));
    auto &Bridge = Local.Pci.AddBridge(nullptr, 0x1C, 0);
    if (C.FailBridgeLocation) Bridge.FailGetLocation();
    if (C.FailBridgeRead != 0) Bridge.FailConfigRead(C.FailBridgeRead);
    Local.AddController(Local.Pci.AddEndpoint(&Bridge, 0, 0));

    CapturePciRegisters();

    EXPECT_EQ(TableCall(Local.Smm), nullptr) << C.Name;
    EXPECT_TRUE(Local.NothingLeft()) << C.Name;
  }
}

// A bridge whose class read fails is taken for no bridge: skipped, capture goes on.
TEST_F(ReadyToBootTest, CapturePciRegisters_BridgeClassReadFails_SkipsThatNodeOnly) {
  auto &Bridge = Bench.Pci.AddBridge(nullptr, 0x1C, 0);
  Bridge.FailConfigRead(0x08);
  Bench.AddController(Bench.Pci.AddEndpoint(&Bridge, 0, 0));

  CapturePciRegisters();

  // Without its class code at 0x08 the bridge's five records are missing, and only the endpoint's
  // seven remain.
  EXPECT_EQ(Bench.Smm.PciRegisters().size(), 7u);
}

struct LimitCase {
  const char *Name;
  // Used as a flag: any value above 0 makes one read fail, not that many.
  int FailedReads;
  bool Sent;
};

// 55 controllers need 385 records; one failed read brings that to 384.
TEST(ReadyToBootCaptureTest, CapturePciRegisters_StoreLimit_384RecordsGoAndThe385thStopsEverything) {
  const LimitCase Cases[] = {{"384 records", 1, true}, {"385 records", 0, false}};
  for (const LimitCase &C : Cases) {
    SmmBench Local;
    for (int I = 0; I < 55; I++) {
      // Eight functions per device is the PCI limit, so the index is split: controller 54 becomes
      // device 6, function 6.
      auto &Dev = Local.Pci.AddEndpoint(nullptr, (uint8_t)(I / 8), (uint8_t)(I % 8));
      // The failure sits in the last controller: 54 * 7 = 378 records come before it, and its
      // remaining six make 384.
      if (I == 54 && C.FailedReads > 0) Dev.FailConfigRead(0x14);
      Local.AddController(Dev);
    }

    CapturePciRegisters();

    const sim::SmmCall *Call = TableCall(Local.Smm);
    EXPECT_EQ(Call != nullptr, C.Sent) << C.Name;
    if (Call != nullptr) {
      // That is 9224 bytes, or 9248 with the header, which fits the 9456-byte comm buffer the
      // driver entry allocates.
      EXPECT_EQ(Call->MessageLength, 384u * 24 + 8) << C.Name;
      EXPECT_EQ(Local.Smm.PciRegisters().size(), 384u) << C.Name;
    }
    EXPECT_TRUE(Local.NothingLeft()) << C.Name;
  }
}

// 53 controllers on the root bus take 371 records and one behind a bridge
// 12 more; the bridge of the last controller then brings records 384 to
// 388: the 385th falls inside the bridge's list and ends the capture.
TEST(ReadyToBootCaptureTest, CapturePciRegisters_The385thRecordInABridgesList_SendsNoTable) {
  SmmBench Local;
  for (int I = 0; I < 53; I++) {
    Local.AddController(Local.Pci.AddEndpoint(nullptr, (uint8_t)(I / 8), (uint8_t)(I % 8)));
  }
  auto &First = Local.Pci.AddBridge(nullptr, 0x1C, 0);
  Local.AddController(Local.Pci.AddEndpoint(&First, 0, 0));
  auto &Last = Local.Pci.AddBridge(nullptr, 0x1D, 0);
  Local.AddController(Local.Pci.AddEndpoint(&Last, 0, 0));

  CapturePciRegisters();

  EXPECT_EQ(TableCall(Local.Smm), nullptr);
  EXPECT_TRUE(Local.Smm.PciRegisters().empty());
  EXPECT_TRUE(Local.NothingLeft());
}

// A node whose Length is below 4 ends the walk (it would never advance); the
// controller is skipped and the capture goes on with the next one.
TEST_F(ReadyToBootTest, CapturePciRegisters_DamagedPathNode_EndsTheWalkForThatController) {
  auto &Bridge = Bench.Pci.AddBridge(nullptr, 0x1C, 0);
  auto &Damaged = Bench.Pci.AddEndpoint(&Bridge, 0, 0);
  Bench.AddController(Damaged);
  Bench.AddController(Bench.Pci.AddEndpoint(nullptr, 2, 0));
  // This is the installed path itself, not a copy, so the patch below is what the capture will
  // walk.
  uint8_t *Path = (uint8_t *)Damaged.DevicePath();
  // Bytes 2 and 3 of a node hold its Length, low byte first. Clearing both turns the bridge node's
  // 6 into 0.
  Path[12 + 2] = 0;  // the bridge's node, after the root bridge's 12 bytes
  Path[12 + 3] = 0;

  CapturePciRegisters();

  // Only the second controller's records are left, starting with its first BAR at device 2,
  // register 0x10.
  ASSERT_EQ(Bench.Smm.PciRegisters().size(), 7u);
  EXPECT_EQ(Bench.Smm.PciRegisters()[0].Address, 0x00020010u);
  // The firmware notes the damaged path it meets while locating the other
  // controller's prefixes; that is the fixture, not a wrong call.
  for (const std::string &E : Bench.Fw.Errors()) {
    // Any other kind of error still fails the test instead of vanishing in the ClearErrors below.
    EXPECT_NE(E.find("carries a malformed device path"), std::string::npos) << E;
  }
  Bench.Fw.ClearErrors();
}

// The body checks only that nothing was sent; that the table was freed is left to NothingLeft in
// TearDown.
TEST_F(ReadyToBootTest, CapturePciRegisters_NoCommBuffer_SendsNothingAndFreesTheTable) {
  Bench.AddController(Bench.Pci.AddEndpoint(nullptr, 2, 0));
  Bench.DropCommBuffer();
  CapturePciRegisters();
  EXPECT_TRUE(Bench.Smm.Calls().empty());
}

// Every allocation of the capture failing in turn (handle buffer, path
// prefixes, table): never a leak, and the outcome is one of a full table, a
// table without the controller, or none.
TEST(ReadyToBootCaptureTest, CapturePciRegisters_EachAllocationFails_LeavesNothingBehind) {
  // Both flags must be set by the end. They prove that the loop really hit allocations with these
  // outcomes and did not pass on undisturbed captures alone.
  bool SawNoTable = false, SawSkippedController = false;
  for (uint64_t N = 1; N <= 12; N++) {
    SmmBench Local;
    auto &Bridge = Local.Pci.AddBridge(nullptr, 0x1C, 0);
    Local.AddController(Local.Pci.AddEndpoint(&Bridge, 0, 0));
    Local.Fw.FailAllocationAttempt(N);

    CapturePciRegisters();

    // Attempts count from 1, so 0 matches none and a failure not yet used up cannot hit the checks
    // below.
    Local.Fw.FailAllocationAttempt(0);
    const sim::SmmCall *Call = TableCall(Local.Smm);
    size_t Records = Local.Smm.PciRegisters().size();
    if (Call == nullptr) SawNoTable = true;
    else if (Records < 12) SawSkippedController = true;
    // 12 records are the bridge's 5 plus the controller's 7. With 5 the controller was dropped
    // after its bridge was taken, and with 0 only the trailer went out.
    EXPECT_TRUE(Call == nullptr || Records == 0 || Records == 5 || Records == 12) << N << ": " << Records;
    EXPECT_TRUE(Local.NothingLeft()) << N;
    EXPECT_TRUE(Local.Smm.Rejections().empty()) << N;
  }
  EXPECT_TRUE(SawNoTable);
  EXPECT_TRUE(SawSkippedController);
}

// ReadyToBootNotify.

std::vector<SmmMessageKind> Kinds(const sim::SimSmm &Smm) {
  // Keeps the order of sending, so comparing the result with a list also catches extra, missing or
  // swapped messages.
  std::vector<SmmMessageKind> Out;
  for (const sim::SmmCall &C : Smm.Calls()) Out.push_back(C.Kind);
  return Out;
}

// Compares addresses only and never reads through Buffer, which may already be freed.
bool CommBufferLive(sim::SimFirmware &Fw, const void *Buffer) {
  for (const sim::PoolAllocation &A : Fw.LiveAllocations()) {
    if (A.Address == Buffer) return true;
  }
  return false;
}

struct SequenceCase {
  const char *Name;
  bool InstallSmm;
  SmmMessageKind Fail;  // Unknown: nothing fails
  // Includes the message that is made to fail, since a refused call is recorded too.
  std::vector<SmmMessageKind> Calls;
  // Whether the follow-up was accepted, not merely sent: it is false in the case where the
  // follow-up itself fails.
  bool FollowedUp;
};

// Only a failed unregister holds back a later message, its follow-up. The other failures leave the
// sequence unchanged, and in every case the driver must still release its buffer and event.
TEST(ReadyToBootNotifyTest, ReadyToBootNotify_Table_SendsTheLastMessagesThenLetsGo) {
  using K = SmmMessageKind;
  const SequenceCase Cases[] = {
      {"all accepted", true, K::Unknown,
       {K::PciRegisterTable, K::ReadyToBootNotice, K::Unregister, K::UnregisterFollowUp}, true},
      {"unregister fails: no follow-up", true, K::Unregister,
       {K::PciRegisterTable, K::ReadyToBootNotice, K::Unregister}, false},
      {"notice fails: unregister goes on", true, K::ReadyToBootNotice,
       {K::PciRegisterTable, K::ReadyToBootNotice, K::Unregister, K::UnregisterFollowUp}, true},
      {"table fails: the rest goes on", true, K::PciRegisterTable,
       {K::PciRegisterTable, K::ReadyToBootNotice, K::Unregister, K::UnregisterFollowUp}, true},
      {"follow-up fails: ignored", true, K::UnregisterFollowUp,
       {K::PciRegisterTable, K::ReadyToBootNotice, K::Unregister, K::UnregisterFollowUp}, false},
      {"no SMM protocol: nothing sent", false, K::Unknown, {}, false},
  };
  for (const SequenceCase &C : Cases) {
    SmmBench Bench(C.InstallSmm);
    // Without a controller handle the capture sends nothing, and the table message would be
    // missing from the sequences.
    Bench.AddController(Bench.Pci.AddEndpoint(nullptr, 2, 0));
    if (C.Fail != K::Unknown) Bench.Smm.FailMessages(C.Fail, EFI_DEVICE_ERROR);
    // Saved before the event, because the handler clears the pointer in gDriver and the address is
    // needed to look for the block afterwards.
    const UINT8 *Buffer = gDriver.SmmCommBuffer;
    (void)Bench.CreateGroupEvent(ReadyToBootNotify, gEfiEventReadyToBootGuid);

    Bench.Fw.SignalEventGroup(gEfiEventReadyToBootGuid);

    EXPECT_EQ(Kinds(Bench.Smm), C.Calls) << C.Name;
    EXPECT_EQ(Bench.Smm.FollowUpReceived(), C.FollowedUp) << C.Name;
    for (const sim::SmmCall &Call : Bench.Smm.Calls()) {
      // The messages after the table have a fixed size: the 24-byte header and 8 bytes of body.
      if (Call.Kind != K::PciRegisterTable) EXPECT_EQ(Call.CommSize, 32u) << C.Name;
    }
    EXPECT_EQ(gDriver.ReadyToBootSeen, 1) << C.Name;
    EXPECT_EQ(gDriver.SmmCommBuffer, nullptr) << C.Name;
    // A cleared pointer alone would hide a leak, so the block itself must be gone from the live
    // allocations.
    EXPECT_FALSE(CommBufferLive(Bench.Fw, Buffer)) << C.Name;
    EXPECT_EQ(Bench.Fw.OpenEventCount(), 0u) << C.Name;
    EXPECT_TRUE(Bench.Smm.Rejections().empty()) << C.Name << ::testing::PrintToString(Bench.Smm.Rejections());
    EXPECT_TRUE(Bench.NothingLeft()) << C.Name;
  }
}

TEST(ReadyToBootNotifyTest, ReadyToBootNotify_ThenDriveRecord_SendsNothingMore) {
  SmmBench Bench;
  auto &Port = Bench.AddPortDrive(Bench.Pci.AddEndpoint(nullptr, 2, 0), 0, 0);
  (void)Bench.CreateGroupEvent(ReadyToBootNotify, gEfiEventReadyToBootGuid);
  Bench.Fw.SignalEventGroup(gEfiEventReadyToBootGuid);
  size_t Before = Bench.Smm.Calls().size();
  char Password[33] = "secret";

  EXPECT_EQ(SendSmmDriveRecord(&Port.Instance, DRIVE_PASSWORD_ADMIN, testsupport::Cred(Password), kSmmRecordModeCredential),
            EFI_NOT_READY);
  EXPECT_EQ(Bench.Smm.Calls().size(), Before);
  EXPECT_TRUE(Bench.NothingLeft());
}

TEST(ReadyToBootNotifyTest, ReadyToBootNotify_NoCommBuffer_StillMarksAndCloses) {
  SmmBench Bench;
  // Dropped before the event is signalled, so the handler starts without a buffer. With no
  // controller on this bench the capture has nothing to send anyway; the empty call list below
  // speaks for the notice and unregister messages.
  Bench.DropCommBuffer();
  (void)Bench.CreateGroupEvent(ReadyToBootNotify, gEfiEventReadyToBootGuid);
  Bench.Fw.SignalEventGroup(gEfiEventReadyToBootGuid);
  EXPECT_TRUE(Bench.Smm.Calls().empty());
  EXPECT_EQ(gDriver.ReadyToBootSeen, 1);
  EXPECT_EQ(Bench.Fw.OpenEventCount(), 0u);
  EXPECT_TRUE(Bench.NothingLeft());
}

}  // namespace
