// Bring-up of a drive end to end: Level 0 discovery, Properties and the MSID
// read against the simulated drive, through each kind of record.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "comm/Transport.h"
#include "drive/BringUp.h"
#include "drive/StateQueries.h"
#include "platform/ByteOrder.h"
#include "records/DriverState.h"
#include "records/SessionRecords.h"
#include "sim/TransportTap.h"
#include "tests/support/DriveBench.h"

namespace {

using testsupport::DriveBench;
using testsupport::Hex;
using sim::TransportTap;

// Every byte distinct, so a reversal or an offset shows.
const std::string kDistinctMsid = "0123456789abcdefghijklmnopqrstuv";

// The form in which a context keeps the MSID: "012" on the drive is expected as '2', '1', '0'.
std::vector<uint8_t> Reversed(const std::string &Text) { return std::vector<uint8_t>(Text.rbegin(), Text.rend()); }

// Reads through Context without a check, so a test has to make sure first that bring-up left one.
std::vector<uint8_t> StoredMsid(const DriveContext *Context) {
  return std::vector<uint8_t>(Context->Msid, Context->Msid + Context->MsidLength);
}

// Replaces the drive's answer to the C_PIN_MSID Get with one whose PIN is
// Pin (the simulated drive keeps MSIDs of at most 32 bytes, a drive in the
// field need not): F0 F0 F2 03 <PIN as a medium atom> F3 F1 F1 F9 F0 00 00
// 00 F1, in the drive's own headers (ComID, session numbers), lengths redone.
void ReplaceMsidAnswer(TransportTap &Tap, std::vector<uint8_t> Pin) {
  // The callback outlives this function, so it holds its own copy of Pin. Tap is held by reference
  // and must still exist whenever an answer arrives.
  Tap.RewriteAnswers([&Tap, Pin](UINT8 *Out, UINTN Size, UINTN *Transferred) {
    std::vector<uint8_t> LastSent = Tap.LastSent();
    // Payload F8 A8 <invoking UID>: the call's object at bytes 58..65.
    const uint8_t CPinMsid[8] = {0x00, 0x00, 0x00, 0x0B, 0x00, 0x00, 0x84, 0x02};
    // The size test comes first because the comparison reads up to byte 65. Answers to any other
    // call pass through untouched.
    if (LastSent.size() < 66 || !std::equal(CPinMsid, CPinMsid + 8, &LastSent[58])) {
      return;
    }
    // A medium atom keeps the top bits of its length in the first byte and the low eight in the
    // second. 32 bytes give D0 20, 256 give D1 00 and 257 give D1 01.
    std::vector<uint8_t> Payload = {0xF0, 0xF0, 0xF2, 0x03, (uint8_t)(0xD0 | (Pin.size() >> 8)), (uint8_t)Pin.size()};
    Payload.insert(Payload.end(), Pin.begin(), Pin.end());
    for (uint8_t B : {0xF3, 0xF1, 0xF1, 0xF9, 0xF0, 0x00, 0x00, 0x00, 0xF1}) {
      Payload.push_back(B);
    }
    // Rounds up to a multiple of four. A PIN of 256 bytes makes a payload of 6 + 256 + 9 = 271,
    // padded to 272.
    uint32_t Padded = (uint32_t)((Payload.size() + 3) & ~(size_t)3);
    // Clears the drive's own payload first, so that nothing of it remains behind a shorter one.
    std::fill(Out + 56, Out + Size, 0);
    std::copy(Payload.begin(), Payload.end(), Out + 56);
    // Only the SubPacket Length leaves the padding out. For the PIN of 256 bytes it is 271, the
    // Packet length 12 + 272 = 284, the ComPacket length 308 and the transfer 328 bytes.
    WriteBe32(Out + 52, (uint32_t)Payload.size());
    WriteBe32(Out + 40, 12 + Padded);
    WriteBe32(Out + 16, 24 + 12 + Padded);
    *Transferred = 56 + Padded;
  });
}

struct SscCase {
  sim::Ssc Ssc;
  UINT16 FeatureCode;
};

class BringUpSscTest : public ::testing::TestWithParam<SscCase> {};

TEST_P(BringUpSscTest, BringUpDrive_RecognisedSsc_RecordsDiscoveryPropertiesAndReversedMsid) {
  sim::DriveConfig Config;
  Config.ssc = GetParam().Ssc;
  Config.baseComId = 0x1000;
  Config.msid = kDistinctMsid;
  Config.maxComPacketSize = 4096;
  DriveBench Bench(Config);

  ASSERT_EQ(Bench.BringUp(), EFI_SUCCESS);

  DriveContext *Context = Bench.Context();
  ASSERT_NE(Context, nullptr);
  EXPECT_EQ(Context->SscFeatureCode, GetParam().FeatureCode);
  EXPECT_EQ(Context->BaseComId, 0x1000);
  EXPECT_EQ(Context->MaxComPacketSize, 4096u);
  // Fatal, because the comparison below copies MsidLength bytes from the context.
  ASSERT_EQ(Context->MsidLength, 32u);
  EXPECT_EQ(StoredMsid(Context), Reversed(kDistinctMsid))
      << "stored " << Hex(StoredMsid(Context)) << "\nwanted " << Hex(Reversed(kDistinctMsid));
  EXPECT_TRUE(Bench.Clean());
}

INSTANTIATE_TEST_SUITE_P(Sscs, BringUpSscTest,
                         ::testing::Values(SscCase{sim::Ssc::Opal2, 0x0203}, SscCase{sim::Ssc::Opalite, 0x0301},
                                           SscCase{sim::Ssc::Pyrite1, 0x0302}, SscCase{sim::Ssc::Pyrite2, 0x0303}));

struct KindCase {
  UINT32 Kind;
  uint32_t MediaId;  // what the drive insists on; kinds 2 and 3 pass 0
};

class BringUpKindTest : public ::testing::TestWithParam<KindCase> {};

TEST_P(BringUpKindTest, BringUpDrive_EachRecordKind_ReachesTheDriveAndRecordsTheContext) {
  sim::DriveConfig Config;
  Config.mediaId = GetParam().MediaId;
  DriveBench Bench(Config, GetParam().Kind);

  ASSERT_EQ(Bench.BringUp(), EFI_SUCCESS);

  DriveContext *Context = Bench.Context();
  ASSERT_NE(Context, nullptr);
  // Shows that the id came from the right place: the port case expects 7, while a controller or
  // direct record has to send 0.
  EXPECT_EQ(Context->MediaId, GetParam().MediaId);
  EXPECT_EQ(Context->MsidLength, 32u);
  EXPECT_GT(Bench.Drive().ReceiveCount(), 0u);
  EXPECT_TRUE(Bench.Clean());
}

INSTANTIATE_TEST_SUITE_P(Kinds, BringUpKindTest,
                         ::testing::Values(KindCase{kDeviceKindPort, 7}, KindCase{kDeviceKindController, 0},
                                           KindCase{kDeviceKindDirect, 0}));

TEST(BringUpE2eTest, BringUpDrive_UnrecognisedSsc_UnsupportedBeforeSessionRecordsExist) {
  for (sim::Ssc Ssc : {sim::Ssc::Opal1, sim::Ssc::None}) {
    SCOPED_TRACE(static_cast<int>(Ssc));
    sim::DriveConfig Config;
    Config.ssc = Ssc;
    DriveBench Bench(Config);
    // Counted after the bench has set itself up, so the difference is what bring-up alone leaves
    // behind.
    size_t Before = Bench.Firmware().LiveAllocationCount();

    EXPECT_EQ(Bench.BringUp(), EFI_UNSUPPORTED);

    EXPECT_EQ(Bench.Context(), nullptr);
    // Both pointers are still null, so the SSC was rejected before the shared session records were
    // allocated.
    EXPECT_EQ(gDriver.Session, nullptr);
    EXPECT_EQ(gDriver.ComBuffer, nullptr);
    EXPECT_EQ(Bench.Firmware().LiveAllocationCount(), Before);
    EXPECT_TRUE(Bench.Clean());
  }
}

TEST(BringUpE2eTest, BringUpDrive_NoDriveBehindRecordOrKind_UnsupportedAndNothingLeft) {
  // This bench has a working drive. It is there so that the receive count can prove that none of
  // the refused calls got as far as a drive.
  DriveBench Bench(sim::DriveConfig{}, kDeviceKindPort);
  ControllerRecord EmptyController = {};
  EmptyController.DeviceList.ForwardLink = &EmptyController.DeviceList;
  EmptyController.DeviceList.BackLink = &EmptyController.DeviceList;
  size_t Before = Bench.Firmware().LiveAllocationCount();

  EXPECT_EQ(BringUpDrive(AsStorageRecord(&EmptyController), kDeviceKindController), EFI_UNSUPPORTED);
  EXPECT_EQ(EmptyController.Context, nullptr);
  EXPECT_EQ(BringUpDrive(nullptr, kDeviceKindDirect), EFI_UNSUPPORTED);
  for (UINT32 Kind : {0u, 4u}) {
    EXPECT_EQ(BringUpDrive(Bench.Record(), Kind), EFI_UNSUPPORTED) << "kind " << Kind;
  }

  // A refused kind must not attach a context to the valid record that it was given.
  EXPECT_EQ(Bench.PortRecord().Context, nullptr);
  EXPECT_EQ(Bench.Drive().ReceiveCount(), 0u);
  EXPECT_EQ(Bench.Firmware().LiveAllocationCount(), Before);
  EXPECT_TRUE(Bench.Clean());
}

struct ProtocolListCase {
  std::vector<uint8_t> Protocols;
  UINT32 Kind;
  UINT8 LongTimeout;  // kind 3 only
  EFI_STATUS Expected;
  // In units of 100 ns: 160000000 is 16 seconds and 10000000 is 1 second.
  uint64_t Timeout;
};

class ProtocolListTest : public ::testing::TestWithParam<ProtocolListCase> {};

TEST_P(ProtocolListTest, CheckTcgProtocolSupport_DrivesList_RequiresProtocolOne) {
  sim::DriveConfig Config;
  Config.supportedProtocols = GetParam().Protocols;
  DriveBench Bench(Config, GetParam().Kind);
  if (GetParam().Kind == kDeviceKindDirect) {
    // Has to be set before the check, which takes the time-out from the record.
    Bench.DirectRecord().LongTimeout = GetParam().LongTimeout;
  }

  EXPECT_EQ(CheckTcgProtocolSupport(Bench.Record(), Bench.Kind()), GetParam().Expected);

  // The list itself is read through protocol 0, even where the drive turns out to lack protocol 1.
  EXPECT_EQ(Bench.Drive().LastProtocolId(), 0);
  EXPECT_EQ(Bench.Drive().LastTimeout(), GetParam().Timeout);
  EXPECT_TRUE(Bench.Clean());
}

INSTANTIATE_TEST_SUITE_P(
    Lists, ProtocolListTest,
    ::testing::Values(ProtocolListCase{{0x00, 0x01, 0x02}, kDeviceKindPort, 0, EFI_SUCCESS, 160000000u},
                      ProtocolListCase{{0x00, 0x01, 0x02}, kDeviceKindController, 0, EFI_SUCCESS, 10000000u},
                      ProtocolListCase{{0x00, 0x01}, kDeviceKindDirect, 1, EFI_SUCCESS, 160000000u},
                      ProtocolListCase{{0x00, 0x01}, kDeviceKindDirect, 0, EFI_SUCCESS, 10000000u},
                      ProtocolListCase{{0x00, 0x02}, kDeviceKindPort, 0, EFI_UNSUPPORTED, 160000000u},
                      ProtocolListCase{{0x00}, kDeviceKindPort, 0, EFI_UNSUPPORTED, 160000000u}));

TEST(BringUpE2eTest, BringUpDrive_MaxComPacketSizeNotListed_NotFoundAndNoContext) {
  sim::DriveConfig Config;
  Config.listMaxComPacketSize = false;
  DriveBench Bench(Config);

  // The missing property is an error of its own, not replaced by a default size, and the context
  // that was begun is given up.
  EXPECT_EQ(Bench.BringUp(), EFI_NOT_FOUND);

  EXPECT_EQ(Bench.Context(), nullptr);
  EXPECT_TRUE(Bench.Clean());
}

TEST(BringUpE2eTest, BringUpDrive_SecondDrive_SharesSessionRecordsAndClearsStaleSessionNumbers) {
  DriveBench Bench;
  sim::DriveConfig Second;
  Second.ssc = sim::Ssc::Pyrite2;
  Second.baseComId = 0x0800;
  Second.msid = kDistinctMsid;
  Bench.AddDrive(sim::DriveConfig{}, kDeviceKindPort);
  Bench.AddDrive(Second, kDeviceKindDirect);
  // Attached before any bring-up, so the first payload it holds is the second drive's Properties
  // call.
  TransportTap Tap(Bench.Drive(1).Protocol());

  ASSERT_EQ(Bench.BringUp(0), EFI_SUCCESS);
  SessionState *Session = gDriver.Session;
  UINT8 *ComBuffer = gDriver.ComBuffer;
  ASSERT_NE(Session, nullptr);
  ASSERT_NE(ComBuffer, nullptr);
  EXPECT_EQ(gDriver.ComBufferSize, 512u);
  // What a failed End of Session leaves behind.
  Session->TperSessionNumber = 0x1234;
  Session->HostSessionNumber = 0x5678;

  ASSERT_EQ(Bench.BringUp(1), EFI_SUCCESS);

  // The same addresses mean that both drives share one set of records. Only the context is made
  // anew for each drive.
  EXPECT_EQ(gDriver.Session, Session);
  EXPECT_EQ(gDriver.ComBuffer, ComBuffer);
  ASSERT_NE(Bench.Context(1), nullptr);
  EXPECT_NE(Bench.Context(1), Bench.Context(0));
  EXPECT_EQ(Bench.Context(1)->BaseComId, 0x0800);
  EXPECT_EQ(StoredMsid(Bench.Context(1)), Reversed(kDistinctMsid));
  // The Properties call goes out of session: TSN and HSN 0 in its Packet header.
  std::vector<std::vector<uint8_t>> Sent = Tap.SentPayloads();
  ASSERT_FALSE(Sent.empty());
  // Refers into Sent, the local copy, which therefore has to live until the checks below are done.
  const std::vector<uint8_t> &Properties = Sent[0];
  EXPECT_EQ(ReadBe32(&Properties[20]), 0u) << Hex(Properties.data(), 56);
  EXPECT_EQ(ReadBe32(&Properties[24]), 0u) << Hex(Properties.data(), 56);
  EXPECT_TRUE(Bench.Clean());
}

class MsidLengthTest : public ::testing::TestWithParam<size_t> {};

TEST_P(MsidLengthTest, BringUpDrive_ShortMsid_StoredReversed) {
  // A prefix of distinct characters, so any length shows a wrong order: "01" must be stored as
  // '1', '0'.
  std::string Msid = kDistinctMsid.substr(0, GetParam());
  sim::DriveConfig Config;
  Config.msid = Msid;
  DriveBench Bench(Config);

  ASSERT_EQ(Bench.BringUp(), EFI_SUCCESS);

  ASSERT_NE(Bench.Context(), nullptr);
  EXPECT_EQ(StoredMsid(Bench.Context()), Reversed(Msid));
  EXPECT_TRUE(Bench.Clean());
}

INSTANTIATE_TEST_SUITE_P(Lengths, MsidLengthTest, ::testing::Values(1, 2, 31));

struct LongMsidCase {
  size_t Length;
  EFI_STATUS Expected;
};

class LongMsidTest : public ::testing::TestWithParam<LongMsidCase> {};

TEST_P(LongMsidTest, BringUpDrive_LongMsid_FitsTheBufferOrIsRefusedWithSessionEnded) {
  std::vector<uint8_t> Pin;
  for (size_t I = 0; I < GetParam().Length; I++) {
    // The value wraps at 256, so byte 256 of the longest PIN is 0 again. The first 256 bytes are
    // all different.
    Pin.push_back((uint8_t)I);
  }
  DriveBench Bench(sim::DriveConfig{}, kDeviceKindDirect);
  TransportTap Tap(Bench.Drive().Protocol());
  ReplaceMsidAnswer(Tap, Pin);

  ASSERT_EQ(Bench.BringUp(), GetParam().Expected);

  if (GetParam().Expected == EFI_SUCCESS) {
    ASSERT_NE(Bench.Context(), nullptr);
    EXPECT_EQ(StoredMsid(Bench.Context()), std::vector<uint8_t>(Pin.rbegin(), Pin.rend()));
  } else {
    // A refused PIN leaves no context. Clean() below then also covers the session that was open
    // when the refusal came.
    EXPECT_EQ(Bench.Context(), nullptr);
  }
  EXPECT_TRUE(Bench.Clean());
}

// 256 bytes is the longest PIN that is accepted, and 257 is the first to be refused.
INSTANTIATE_TEST_SUITE_P(Lengths, LongMsidTest,
                         ::testing::Values(LongMsidCase{32, EFI_SUCCESS}, LongMsidCase{256, EFI_SUCCESS},
                                           LongMsidCase{257, EFI_BUFFER_TOO_SMALL}));

TEST(BringUpE2eTest, FreeDriveContext_BroughtUpContext_WipesTheMsidAndFreesBoth) {
  sim::DriveConfig Config;
  Config.msid = kDistinctMsid;
  DriveBench Bench(Config);
  ASSERT_EQ(Bench.BringUp(), EFI_SUCCESS);
  std::vector<uint8_t> Secret = Reversed(kDistinctMsid);
  std::vector<const void *> Freed;
  bool SecretFreed = false;
  // Looks at each block as it is handed back, while its bytes can still be read.
  Bench.Firmware().SetFreeObserver([&](const sim::PoolAllocation &A, const uint8_t *Bytes) {
    Freed.push_back(A.Address);
    // std::search returns the end of the range when nothing matches, so any other result means
    // that the reversed MSID was still in the block. The |= keeps an earlier hit.
    SecretFreed |= std::search(Bytes, Bytes + A.Size, Secret.begin(), Secret.end()) != Bytes + A.Size;
  });
  DriveContext *Context = Bench.Context();
  // Saved now, because the context that holds this pointer is gone by the time of the comparison.
  const void *Msid = Context->Msid;

  FreeDriveContext(Context);
  // The context was freed directly, so the record would otherwise go on pointing to released
  // memory.
  Bench.PortRecord().Context = nullptr;

  // The order counts too: the MSID goes first, as its address is held in the context.
  EXPECT_EQ(Freed, (std::vector<const void *>{Msid, Context}));
  EXPECT_FALSE(SecretFreed) << "the MSID went back to the pool unwiped";
  FreeDriveContext(nullptr);
  EXPECT_TRUE(Bench.Clean());
}

// A drive step that goes wrong during bring-up. Method calls are counted
// from the bring-up's first: 1 Properties, 2 StartSession, 3 the MSID Get.
struct StepFailureCase {
  const char *Name;
  std::function<void(sim::SimDrive &)> Arm;
  EFI_STATUS Expected;
};
// GoogleTest calls this to describe the parameter, which would otherwise be printed as raw bytes
// because of the std::function.
void PrintTo(const StepFailureCase &Case, std::ostream *Out) { *Out << Case.Name; }

class BringUpStepFailureTest : public ::testing::TestWithParam<StepFailureCase> {};

TEST_P(BringUpStepFailureTest, BringUpDrive_StepFails_ReturnsItsStatusWithNothingLeft) {
  sim::DriveConfig Config;
  Config.singleSessionLeak = true;
  DriveBench Bench(Config);
  // Armed before bring-up starts, so that the method count begins with Properties.
  GetParam().Arm(Bench.Drive());

  EXPECT_EQ(Bench.BringUp(), GetParam().Expected);

  EXPECT_EQ(Bench.Context(), nullptr);
  EXPECT_TRUE(Bench.Clean());
}

// Failures at method 1 or 2 happen before a session is usable, while a refused MSID Get leaves one
// open that bring-up has to end. In the last case the drive has already closed it. The Get's own
// status must be returned, whatever the ending does.
INSTANTIATE_TEST_SUITE_P(
    Steps, BringUpStepFailureTest,
    ::testing::Values(
        StepFailureCase{"PropertiesFails", [](sim::SimDrive &D) { D.ForceStatusOnMethod(1, 0x3F); },
                        EFI_DEVICE_ERROR},
        StepFailureCase{"StartSessionRefused", [](sim::SimDrive &D) { D.ForceStatusOnMethod(2, 0x01); },
                        EFI_ACCESS_DENIED},
        StepFailureCase{"MsidGetNotAuthorized", [](sim::SimDrive &D) { D.ForceStatusOnMethod(3, 0x01); },
                        EFI_ACCESS_DENIED},
        StepFailureCase{"MsidGetLockedOut", [](sim::SimDrive &D) { D.ForceStatusOnMethod(3, 0x12); }, EFI_ABORTED},
        StepFailureCase{"DriveClosesMsidSession", [](sim::SimDrive &D) { D.CloseSessionOnMethod(3); },
                        EFI_DEVICE_ERROR}),
    [](const ::testing::TestParamInfo<StepFailureCase> &Info) { return std::string(Info.param.Name); });

// What a failed step may leave on the drive: a session the drive opened
// whose SyncSession never reached us (we cannot name it to end it), and the
// drive's note of an End of Session sent while an answer was lost in transit.
// A session whose number we hold must have been ended.
::testing::AssertionResult NoSessionOfOursLeft(DriveBench &Bench) {
  // Needs both halves: a session open on the drive and a number for it on our side. Before the
  // shared records exist there is no number to look at.
  if (Bench.Drive().OpenSessionCount() != 0 && gDriver.Session != nullptr && gDriver.Session->TperSessionNumber != 0) {
    return ::testing::AssertionFailure() << "session " << gDriver.Session->TperSessionNumber << " left open";
  }
  return ::testing::AssertionSuccess();
}

TEST(BringUpE2eTest, BringUpDrive_EveryTransportCallFailing_FailsWithNothingLeft) {
  // Calls in order: discovery receive, Properties send and receive,
  // StartSession send and receive, Get send and receive, then End of
  // Session, whose failure bring-up does not see.
  constexpr uint64_t kEndOfSessionSend = 8;
  // Rounds 1 to 7 each fail one call on a fresh bench: one for discovery, then two each for
  // Properties, StartSession and Get.
  for (uint64_t N = 1; N < kEndOfSessionSend; N++) {
    SCOPED_TRACE("failing transport call " + std::to_string(N));
    DriveBench Bench(sim::DriveConfig{});
    Bench.Drive().FailTransportCall(N, EFI_NO_RESPONSE);

    EXPECT_TRUE(EFI_ERROR(Bench.BringUp()));

    EXPECT_EQ(Bench.Context(), nullptr);
    // The separate checks stand in for Clean() because the drive may rightly keep a session that
    // we have no number for.
    EXPECT_TRUE(Bench.NoLeak());
    EXPECT_TRUE(Bench.NoRefusedCall());
    EXPECT_TRUE(NoSessionOfOursLeft(Bench));
  }
  DriveBench Bench(sim::DriveConfig{});
  Bench.Drive().FailTransportCall(kEndOfSessionSend, EFI_NO_RESPONSE);
  EXPECT_EQ(Bench.BringUp(), EFI_SUCCESS);
  EXPECT_NE(Bench.Context(), nullptr);
}

TEST(BringUpE2eTest, BringUpDrive_EveryAllocationFailing_FailsWithNothingLeft) {
  // Has no upper limit. If bring-up allocates n times, rounds 1 to n each lose one allocation, and
  // round n + 1 loses none and ends the loop.
  for (uint64_t N = 1;; N++) {
    SCOPED_TRACE("failing allocation " + std::to_string(N));
    DriveBench Bench(sim::DriveConfig{});
    Bench.Firmware().FailAllocationAttempt(N);

    EFI_STATUS Status = Bench.BringUp();
    // Fewer attempts than N means that the armed failure was never reached, so this round ran
    // undisturbed and must succeed.
    if (Bench.Firmware().AllocationAttempts() < N) {
      // Bring-up allocated fewer than N times: every failure has been seen.
      EXPECT_EQ(Status, EFI_SUCCESS);
      EXPECT_TRUE(Bench.Clean());
      // Guards against a loop that ends too early: N must be at least 6, which means that at least
      // five allocations have been seen to fail.
      EXPECT_GT(N, 5u) << "context, discovery buffer, SessionState, ComBuffer and Msid at least";
      break;
    }
    EXPECT_TRUE(EFI_ERROR(Status));
    EXPECT_EQ(Bench.Context(), nullptr);
    EXPECT_TRUE(Bench.NoLeak());
    EXPECT_TRUE(Bench.NoRefusedCall());
    EXPECT_TRUE(Bench.NoViolations());
    EXPECT_TRUE(NoSessionOfOursLeft(Bench));
  }
}

struct QuirkCase {
  const char *Name;
  std::function<void(sim::DriveConfig &)> Set;
};
void PrintTo(const QuirkCase &Case, std::ostream *Out) { *Out << Case.Name; }

class DriveQuirkTest : public ::testing::TestWithParam<QuirkCase> {};

TEST_P(DriveQuirkTest, BringUpAndQueries_DriveQuirk_StillWork) {
  sim::DriveConfig Config;
  Config.msid = kDistinctMsid;
  // Applied on top of the distinct MSID, before the bench copies the configuration into a drive.
  GetParam().Set(Config);
  DriveBench Bench(Config);

  ASSERT_EQ(Bench.BringUp(), EFI_SUCCESS);
  EXPECT_EQ(StoredMsid(Bench.Context()), Reversed(kDistinctMsid));
  // Two more sessions after bring-up's own: a session left open shows on a
  // drive that takes one at a time.
  EXPECT_EQ(EstimateEraseSeconds(Bench.Context()), 10);
  EXPECT_EQ(EstimateEraseSeconds(Bench.Context()), 10);
  EXPECT_TRUE(Bench.Clean());
}

// Four answers that are not ready stay within the transport's budget of 10 polls for one receive,
// so slow answers must cost time only. They come in both forms, with data outstanding and all
// zero.
INSTANTIATE_TEST_SUITE_P(
    Quirks, DriveQuirkTest,
    ::testing::Values(QuirkCase{"EmptyTokenPadding", [](sim::DriveConfig &C) { C.emptyTokenPadding = true; }},
                      QuirkCase{"SlowAnswers", [](sim::DriveConfig &C) { C.notReadyPolls = 4; }},
                      QuirkCase{"SlowAnswersAllZero",
                                [](sim::DriveConfig &C) {
                                  C.notReadyPolls = 4;
                                  C.notReadyEmpty = true;
                                }},
                      QuirkCase{"SingleSessionAtATime", [](sim::DriveConfig &C) { C.singleSessionLeak = true; }}),
    [](const ::testing::TestParamInfo<QuirkCase> &Info) { return std::string(Info.param.Name); });

}  // namespace
