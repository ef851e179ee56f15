#include "drive/Discovery.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "platform/Firmware.h"
#include "sim/SimFirmware.h"
#include "tests/support/ScriptedSecurityProtocol.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Feature descriptors, typed out as a drive sends them.
const Bytes kTper = {0x00, 0x01, 0x10, 0x0C, 0x11, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
Bytes Locking(uint8_t Flags) { return {0x00, 0x02, 0x10, 0x0C, Flags, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}; }
// Base ComID 0x07FE, 1 ComID, range crossing 1, 4 admins, 8 users, C_PIN_SID
// indicator 0xFF, revert behaviour 0x01.
const Bytes kOpalV2 = {0x02, 0x03, 0x10, 0x10, 0x07, 0xFE, 0x00, 0x01, 0x01, 0x00,
                       0x04, 0x00, 0x08, 0xFF, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00};
// Base ComID 0x0800, 2 ComIDs; its bytes 8-14 differ from the Opal ones.
const Bytes kPyriteV2 = {0x03, 0x03, 0x10, 0x0C, 0x08, 0x00, 0x00, 0x02,
                         0x05, 0x00, 0x09, 0x00, 0x09, 0x00, 0x00, 0x00};
const Bytes kEnterprise = {0x01, 0x00, 0x10, 0x0C, 0x07, 0xFE, 0x00, 0x01, 0, 0, 0, 0, 0, 0, 0, 0};
const Bytes kOpalV1 = {0x02, 0x00, 0x10, 0x0C, 0x07, 0xFE, 0x00, 0x01, 0, 0, 0, 0, 0, 0, 0, 0};
Bytes BlockSid(uint8_t State) { return {0x04, 0x02, 0x10, 0x0C, State, 0x01, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}; }
// Opal SSC V2 claiming only its Base ComID and Number of ComIDs (length 4).
const Bytes kShortOpalV2 = {0x02, 0x03, 0x10, 0x04, 0x07, 0xFE, 0x00, 0x01};

constexpr uint32_t kTrueLength = 0xFFFFFFFE;  // marker: compute the header's Length

// A 512-byte response: header, then the descriptors from byte 48.
Bytes Response(std::initializer_list<Bytes> Descriptors, uint32_t Length = kTrueLength) {
  Bytes R(48, 0);
  for (const Bytes &D : Descriptors) {
    R.insert(R.end(), D.begin(), D.end());
  }
  uint32_t L = Length == kTrueLength ? (uint32_t)(R.size() - 4) : Length;
  R[0] = (uint8_t)(L >> 24);
  R[1] = (uint8_t)(L >> 16);
  R[2] = (uint8_t)(L >> 8);
  R[3] = (uint8_t)L;
  R.resize(kLevel0ResponseSize, 0);
  return R;
}

// The parser copies through the boot services.
class DiscoveryTest : public ::testing::Test {
 protected:
  sim::SimFirmware Fw;
  void TearDown() override {
    for (const std::string &E : Fw.Errors()) ADD_FAILURE() << E;
  }
};

struct DiscoveryCase {
  const char *Name;
  Bytes Response;
  size_t ParsedSize;      // bytes handed to the parser (the rest must not be read)
  uint8_t BlockSidState;  // context value before the parse
  uint16_t Ssc;
  uint16_t BaseComId;
  uint8_t LockingFlags;
  uint8_t InitialCPinSid;
  uint16_t AdminCount;
  uint16_t StatusWord;
  uint8_t BlockSidStateAfter;
};

// Every case parses into a context that a previous discovery left dirty in
// fields no descriptor here touches.
std::vector<DiscoveryCase> Cases() {
  Bytes Straddling = Response({Locking(0x03), kOpalV2});
  // Zero descriptors of 4 bytes lead from byte 64 to the one at 500.
  Bytes ClaimsPastEnd = Response({Locking(0x01)}, 0xFFFFFFFF);
  const Bytes Tail = {0x02, 0x03, 0x10, 0xFF, 0x01, 0x23, 0x00, 0x01, 0x00, 0x00, 0x07, 0x00};
  std::memcpy(ClaimsPastEnd.data() + 512 - Tail.size(), Tail.data(), Tail.size());
  return {
      {"OpalWithBlockSid", Response({kTper, Locking(0x07), kOpalV2, BlockSid(0x02)}), 512, 0, 0x0203, 0x07FE, 0x07,
       0xFF, 4, 0x000F, 0x02},
      {"LockingSupportedOnly", Response({kTper, Locking(0x01), kOpalV2}), 512, 0, 0x0203, 0x07FE, 0x01, 0xFF, 4,
       0x0001, 0},
      {"EnterpriseOnly", Response({kTper, Locking(0x01), kEnterprise}), 512, 0, 0, 0, 0x01, 0, 0, 0x0001, 0},
      {"OpalV1Only", Response({Locking(0x03), kOpalV1}), 512, 0, 0, 0, 0x03, 0, 0, 0x0003, 0},
      {"PyriteAfterOpal", Response({kOpalV2, kPyriteV2}), 512, 0, 0x0303, 0x0800, 0, 0xFF, 4, 0, 0},
      {"NoBlockSidKeepsEarlierState", Response({Locking(0x03), kOpalV2}), 512, 0x82, 0x0203, 0x07FE, 0x03, 0xFF, 4,
       0x000B, 0x82},
      {"BlockSidKeepsOtherBits", Response({BlockSid(0x01)}), 512, 0x82, 0, 0, 0, 0, 0, 0, 0x81},
      {"LengthZeroExaminesFirstOnly", Response({Locking(0x07), kOpalV2}, 0), 512, 0, 0, 0, 0x07, 0, 0, 0x0007, 0},
      {"LengthPastBufferStopsAtEnd", Response({kTper, kOpalV2}, 0xFFFFFFFF), 512, 0, 0x0203, 0x07FE, 0, 0xFF, 4, 0, 0},
      // The Opal descriptor at 64 is cut after its byte 5: its Base ComID
      // lies outside, so it is not recorded.
      {"DescriptorStraddlesBufferEnd", Straddling, 48 + 16 + 6, 0, 0, 0, 0x03, 0, 0, 0x0003, 0},
      // The length is honoured: bytes 8-14 of the next (Locking) descriptor
      // are not taken as the Opal fields, and that descriptor is parsed.
      {"ShortOpalClaimsOnlyItsComId", Response({kShortOpalV2, Locking(0x07)}), 512, 0, 0x0203, 0x07FE, 0x07, 0, 0,
       0x0007, 0},
      // A last descriptor claiming 255 bytes past the buffer's end: what is
      // inside (through byte 11) is recorded, nothing beyond is read.
      {"LastDescriptorClaimsPastEnd", ClaimsPastEnd, 512, 0, 0x0203, 0x0123, 0x01, 0, 7, 0x0001, 0},
  };
}

TEST_F(DiscoveryTest, ParseLevel0Discovery_Table) {
  for (const DiscoveryCase &C : Cases()) {
    SCOPED_TRACE(C.Name);
    // Exactly ParsedSize bytes of heap: a read past them is caught under the
    // sanitizers.
    std::vector<uint8_t> Exact(C.Response.begin(), C.Response.begin() + C.ParsedSize);
    DriveContext Context{};
    Context.BlockSidState = C.BlockSidState;
    Context.MaxComPacketSize = 0x1234;
    ParseLevel0Discovery(&Context, Exact.data(), Exact.size());

    EXPECT_EQ(Context.SscFeatureCode, C.Ssc);
    EXPECT_EQ(Context.BaseComId, C.BaseComId);
    EXPECT_EQ(Context.LockingFeatureFlags, C.LockingFlags);
    EXPECT_EQ(Context.InitialCPinSidIndicator, C.InitialCPinSid);
    EXPECT_EQ(Context.AdminAuthorityCount, C.AdminCount);
    EXPECT_EQ(StatusWordOf(&Context), C.StatusWord);
    EXPECT_EQ(Context.BlockSidState, C.BlockSidStateAfter);
    EXPECT_EQ(Context.MaxComPacketSize, 0x1234u);
  }
}

TEST_F(DiscoveryTest, ParseLevel0Discovery_RecordsEveryFieldFromItsByte) {
  Bytes Geometry = {0x00, 0x03, 0x10, 0x1C, 0x01};
  for (uint8_t I = 5; I < 32; I++) Geometry.push_back(I);
  const Bytes DataRemoval = {0x04, 0x04, 0x10, 0x20, 0x00, 0xFF, 0x24, 0xFF, 0x00, 0x01, 0x00, 0x02,
                             0x00, 0x03, 0x01, 0x00, 0x00, 0x05, 0xFF, 0xFE, 0, 0, 0, 0,
                             0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0, 0};
  Bytes R = Response({kTper, Geometry, kOpalV2, BlockSid(0xFF), DataRemoval});
  DriveContext Context{};
  ParseLevel0Discovery(&Context, R.data(), R.size());

  EXPECT_EQ(Context.TperFeatureFlags, 0x11);
  EXPECT_EQ(std::memcmp(Context.GeometryDescriptor, Geometry.data(), 32), 0);
  EXPECT_EQ(Context.NumberOfComIds, 1);
  EXPECT_EQ(Context.RangeCrossingBehavior, 1);
  EXPECT_EQ(Context.UserAuthorityCount, 8);
  EXPECT_EQ(Context.CPinSidRevertBehavior, 1);
  EXPECT_EQ(Context.BlockSidFeatureCode, 0x0402);
  EXPECT_EQ(Context.BlockSidState, 0x03);  // only bits 0 and 1 are taken
  EXPECT_EQ(Context.BlockSidHardwareReset, 0x01);
  EXPECT_EQ(Context.DataRemovalFeatureCode, 0x0404);
  EXPECT_EQ(Context.DataRemovalProcessing, 0x01);
  EXPECT_EQ(Context.DataRemovalMechanisms, 0x24);
  EXPECT_EQ(Context.DataRemovalTimeFormat, 0x3F);
  const uint16_t Times[6] = {0x0001, 0x0002, 0x0003, 0x0100, 0x0005, 0xFFFE};
  for (int K = 0; K < 6; K++) {
    EXPECT_EQ(Context.DataRemovalTime[K], Times[K]) << K;
  }
}

// A record of kind 3 with the context in its slot.
struct Drive {
  DirectDeviceRecord Record{};
  DriveContext Context{};
  Drive() { Record.Context = &Context; }
  StorageDeviceRecord *AsRecord() { return AsStorageRecord(&Record); }
};

TEST_F(DiscoveryTest, CapabilityWord_FollowsLockingEnabledAndUser1) {
  struct {
    uint8_t Locking;
    uint32_t UserState;
    uint32_t Expected;
  } const Cases[] = {
      {0x01, 0, 0xA},       {0x05, 1, 0xA},       {0x03, 0, 0x1001A},
      {0x03, 1, 0x3000A},   {0x03, 2, 0x1000A},   {0x02, 7, 0x1000A},
  };
  for (const auto &C : Cases) {
    Drive D;
    D.Context.LockingFeatureFlags = C.Locking;
    D.Context.UserPasswordState = C.UserState;
    uint32_t Word = 0;
    ASSERT_EQ(ComputeCapabilityWord(D.AsRecord(), kDeviceKindDirect, &Word), EFI_SUCCESS);
    EXPECT_EQ(Word, C.Expected) << std::hex << "locking " << +C.Locking << " user " << C.UserState;
  }
}

TEST_F(DiscoveryTest, Words_DispatchErrors) {
  Drive D;
  D.Context.LockingFeatureFlags = 0xFF;
  D.Context.BlockSidState = 0x02;
  EXPECT_EQ(ComputeStatusWord(D.AsRecord(), kDeviceKindDirect), 0x000F);  // bits above 2 of the flags dropped

  uint32_t Word = 0x5555;
  EXPECT_EQ(ComputeCapabilityWord(D.AsRecord(), 4, &Word), EFI_UNSUPPORTED);
  EXPECT_EQ(ComputeStatusWord(D.AsRecord(), 0), 0);
  D.Record.Context = nullptr;
  EXPECT_EQ(ComputeCapabilityWord(D.AsRecord(), kDeviceKindDirect, &Word), EFI_NOT_FOUND);
  EXPECT_EQ(ComputeStatusWord(D.AsRecord(), kDeviceKindDirect), 0);
  EXPECT_EQ(Word, 0x5555u);
}

const Bytes kAnswer = Response({kTper, Locking(0x07), kOpalV2, BlockSid(0x02)});

class RunDiscoveryTest : public ::testing::Test {
 protected:
  sim::SimFirmware Fw;
  testsupport::ScriptedSecurityProtocol Interface;
  DriveContext Context{};

  void SetUp() override {
    Context.Interface = Interface.Interface();
    Context.MediaId = 0x77;
    Interface.RefuseSends();  // discovery sends nothing

  }
  void TearDown() override {
    EXPECT_EQ(Fw.LiveAllocationCount(), 0u);
    for (const std::string &E : Fw.Errors()) ADD_FAILURE() << E;
  }
};

TEST_F(RunDiscoveryTest, Success_ReceivesLevel0OfComId1AndParses) {
  Interface.Then(kAnswer);
  ASSERT_EQ(RunLevel0Discovery(&Context), EFI_SUCCESS);
  ASSERT_EQ(Interface.Calls().size(), 1u);
  const sim::TransportCallRecord &Call = Interface.Calls()[0];
  EXPECT_FALSE(Call.IsSend);
  EXPECT_EQ(Call.MediaId, 0x77u);
  EXPECT_EQ(Call.Timeout, 160000000u);
  EXPECT_EQ(Call.ProtocolId, 1);
  EXPECT_EQ(Call.SpecificData, 0x0100);
  EXPECT_EQ(Call.Size, 512u);
  EXPECT_EQ(Context.SscFeatureCode, 0x0203);
  EXPECT_EQ(Context.BaseComId, 0x07FE);
  EXPECT_EQ(StatusWordOf(&Context), 0x000F);
  ASSERT_EQ(Fw.AllocationCount(), 1u);
}

TEST_F(RunDiscoveryTest, Failures_LeaveContextUnchanged) {
  DriveContext Before = Context;
  Interface.Then(kAnswer, EFI_DEVICE_ERROR);  // the data it wrote must not be parsed
  Interface.Then(kAnswer);
  EXPECT_EQ(RunLevel0Discovery(&Context), EFI_DEVICE_ERROR);
  EXPECT_EQ(std::memcmp(&Before, &Context, sizeof(Context)), 0);

  Fw.FailAllocationAttempt(1);
  EXPECT_EQ(RunLevel0Discovery(&Context), EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(Interface.Calls().size(), 1u);
  EXPECT_EQ(std::memcmp(&Before, &Context, sizeof(Context)), 0);

  EXPECT_EQ(RunLevel0Discovery(nullptr), EFI_NOT_FOUND);
  EXPECT_EQ(Interface.Calls().size(), 1u);
}

}  // namespace
