// The transport against a scripted security command protocol: poll counts and
// stalls in virtual PM-timer time, the method status mapping, the CloseSession
// test on every answer and the supported-protocol list.
#include "comm/Transport.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <tuple>
#include <vector>

#include "platform/BlockIo.h"
#include "platform/PmTimer.h"
#include "platform/PortIo.h"
#include "records/DeviceRecords.h"
#include "records/DriveContext.h"
#include "records/SessionRecords.h"
#include "sim/HexText.h"
#include "sim/SimFirmware.h"
#include "sim/SimPmTimer.h"
#include "tests/support/ScriptedSecurityProtocol.h"
#include "tests/support/TokenBytes.h"

namespace {

using testsupport::Bytes;
using testsupport::Concat;

using sim::Hex;

// Feeds the transport hand-built answers and checks the returned status, the calls that reached
// the protocol and the virtual time spent. The helpers here write 512-byte answers with big-endian
// header fields; a test queues them with Then(), calls the function and then reads the recorded
// calls. TransportTest ties a DriveContext to the scripted drive and holds session 0x1005 / 1, so
// a test can tell whether the session number was cleared. The virtual timer is global state, which
// is why the fixture resets it before each test body and checks it for errors afterwards. Most
// behaviour is laid out in case tables, and the last group checks which interface, media id and
// time-out each kind of record supplies.
void PutBe32(Bytes &Buffer, size_t Offset, uint32_t Value) {
  Buffer[Offset] = (uint8_t)(Value >> 24);
  Buffer[Offset + 1] = (uint8_t)(Value >> 16);
  Buffer[Offset + 2] = (uint8_t)(Value >> 8);
  Buffer[Offset + 3] = (uint8_t)Value;
}

// A 512-byte answer: ComPacket OutstandingData and Length, the payload at 56
// with its SubPacket Length at 52 (the payload's size unless told otherwise).
Bytes Answer(const Bytes &Payload, uint32_t Outstanding = 0, int64_t SubPacketLength = -1) {
  Bytes Buffer(kComBufferSize, 0);
  PutBe32(Buffer, 8, Outstanding);
  PutBe32(Buffer, 16, (uint32_t)(20 + 12 + Payload.size()));
  // The parameter is 64 bits wide so that -1 can mean "use the payload's size" while 0xFFFFFFF0
  // still passes as a real length. A Result(kSuccessList) payload is 4 + 5 = 9 bytes, so 9 is
  // written by default.
  PutBe32(Buffer, 52, SubPacketLength < 0 ? (uint32_t)Payload.size() : (uint32_t)SubPacketLength);
  // Nothing checks the size here: a payload may have at most 512 - 56 = 456 bytes.
  for (size_t I = 0; I < Payload.size(); I++) Buffer[56 + I] = Payload[I];
  return Buffer;
}

// What a drive answers while it is still working: an empty ComPacket that
// says more is outstanding, or one that is all zero.
Bytes NotReady(bool AllZero = false) {
  Bytes Buffer(kComBufferSize, 0);
  PutBe32(Buffer, 8, AllZero ? 0 : 1);
  return Buffer;
}

// These byte vectors are built at run time in the order they are defined, so a constant made from
// another one has to stay below it.
const Bytes kSmUidBytes = {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xFF};
// The status code is the second byte. The two bytes after it do not affect the result, as the
// ReservedBytesIgnored case shows.
const Bytes kSuccessList = {0xF0, 0x00, 0x00, 0x00, 0xF1};
// A method result: F0 (value) F1 F9 and the status list.
Bytes Result(const Bytes &StatusList) { return Concat({{0xF0, 0x05, 0xF1, 0xF9}, StatusList}); }

// The session manager closing session 0x1005 / 1 on its own.
const Bytes kCloseSession = Concat({{0xF8, 0xA8},
                                    kSmUidBytes,
                                    {0xA8, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xFF, 0x06, 0xF0, 0x01, 0x82, 0x10,
                                     0x05, 0xF1, 0xF9},
                                    kSuccessList});

using Call = sim::TransportCallRecord;
using ScriptedDrive = testsupport::ScriptedSecurityProtocol;

class TransportTest : public ::testing::Test {
 protected:
  // The media id and ComID are distinctive values, so the recorded calls show whether they really
  // came from the context.
  TransportTest() {
    Context_.Interface = Drive_.Interface();
    Context_.MediaId = 0x2A;
    Context_.BaseComId = 0x1000;
    Session_.TperSessionNumber = 0x1005;
    Session_.HostSessionNumber = 1;
  }
  // Stall counts mean something only if the port the core reads is the
  // virtual timer.
  void SetUp() override {
    // Sets a known counter and reads it back through the port. The reset afterwards keeps this
    // probe out of the ticks that the test measures.
    sim::SimPmTimer::SetCounter(0x123456);
    ASSERT_EQ(IoRead32(kPmTimerPort), 0x123456u);
    sim::SimPmTimer::Reset();
  }
  void TearDown() override { EXPECT_TRUE(sim::SimPmTimer::Errors().empty()); }
  EFI_STATUS Receive() { return ReceiveComPacket(&Context_, Buffer_.data(), Buffer_.size(), &Session_); }

  // Members are built in this order and destroyed in reverse, so the simulated firmware is there
  // before the scripted drive and outlives it.
  sim::SimFirmware Firmware_;
  ScriptedDrive Drive_;
  DriveContext Context_{};
  SessionState Session_{};
  // Written with parentheses because braces would make a vector of two elements instead of
  // kComBufferSize zeros.
  Bytes Buffer_ = Bytes(kComBufferSize, 0);
};

// ------------------------------------------------------------------ polling

struct PollCase {
  const char *Name;
  size_t NotReadyAnswers;  // before the complete answer; SIZE_MAX: never ready
  // When false, TransTimeout stays null and the budget is the plain 10 polls.
  bool HasScale;
  uint32_t Scale;
  EFI_STATUS Status;
  size_t Receives;
  // A stall follows each answer that is not ready, so this equals Receives when the drive never
  // gets ready and is one less when the last answer is complete.
  size_t Stalls;
};

constexpr size_t kNever = SIZE_MAX;

// The budget is 10 polls times the scale. With scale 3 it is 30, so 25 answers that are not ready
// still leave room for the complete one on receive 26. Without a scale, nine can be waited out and
// the tenth receive is the last chance.
const PollCase kPollCases[] = {
    {"ReadyAtOnce", 0, false, 0, EFI_SUCCESS, 1, 0},
    {"FourNotReadyThenReady", 4, false, 0, EFI_SUCCESS, 5, 4},
    {"ReadyOnLastPoll", 9, false, 0, EFI_SUCCESS, 10, 9},
    {"NeverReady", kNever, false, 0, EFI_DEVICE_ERROR, 10, 10},
    {"NeverReadyScaleThree", kNever, true, 3, EFI_DEVICE_ERROR, 30, 30},
    {"ReadyLateWithinScale", 25, true, 3, EFI_SUCCESS, 26, 25},
    {"ScaleOne", kNever, true, 1, EFI_DEVICE_ERROR, 10, 10},
    // 10 x 0x1999999A wraps to 4 in 32 bits.
    {"ScaleWraps", kNever, true, 0x1999999A, EFI_DEVICE_ERROR, 4, 4},
    // A budget of 0 still receives once.
    {"ScaleZero", kNever, true, 0, EFI_DEVICE_ERROR, 1, 1},
};

// Each case with both forms of "not ready".
class PollTable : public TransportTest, public ::testing::WithParamInterface<std::tuple<PollCase, bool>> {};

TEST_P(PollTable, ReceiveComPacket_Table_PollsAndStallsInBudget) {
  const PollCase &Case = std::get<0>(GetParam());
  bool AllZero = std::get<1>(GetParam());
  Bytes Complete = Answer(Result(kSuccessList));
  if (Case.NotReadyAnswers == kNever) {
    // Queued once although a case expects up to 30 receives: the scripted drive goes on giving its
    // last answer.
    Drive_.Then(NotReady(AllZero));
  } else {
    for (size_t I = 0; I < Case.NotReadyAnswers; I++) Drive_.Then(NotReady(AllZero));
    Drive_.Then(Complete);
  }
  // TransTimeout takes a pointer, so the scale needs a variable that lives until Receive() has
  // returned.
  uint32_t Scale = Case.Scale;
  if (Case.HasScale) {
    Session_.TransTimeout = &Scale;
  }
  EXPECT_EQ(Receive(), Case.Status);
  EXPECT_EQ(Drive_.Receives(), Case.Receives);
  EXPECT_EQ(sim::SimPmTimer::StallCount(), Case.Stalls);
  // Each stall is one 100 ms wait: never shorter, and late by less than two
  // reads of the virtual timer.
  uint64_t Step = sim::SimPmTimer::kDefaultStep;
  // The ACPI timer runs at 3.579545 MHz, which makes 100 ms 357954 whole ticks. Four stalls must
  // therefore take at least 1431816. Without a stall both bounds are 0, so an answer that is ready
  // at once may cost no timer time at all.
  EXPECT_GE(sim::SimPmTimer::ElapsedTicks(), Case.Stalls * 357954);
  EXPECT_LE(sim::SimPmTimer::ElapsedTicks(), Case.Stalls * (357954 + 2 * Step));
  // Running out of polls gives the same EFI_DEVICE_ERROR as a CloseSession, but it must leave the
  // session number alone.
  EXPECT_EQ(Session_.TperSessionNumber, 0x1005u);
}

// Nine cases with two forms each give 18 tests. The suffix keeps their names unique, which
// GoogleTest demands.
INSTANTIATE_TEST_SUITE_P(Polls, PollTable, ::testing::Combine(::testing::ValuesIn(kPollCases), ::testing::Bool()),
                         [](const ::testing::TestParamInfo<std::tuple<PollCase, bool>> &Info) {
                           return std::string(std::get<0>(Info.param).Name) +
                                  (std::get<1>(Info.param) ? "_AllZero" : "_OutstandingData");
                         });

TEST_F(TransportTest, ReceiveComPacket_OutstandingDataWithLength_CountsAsNotReady) {
  // The payload is a complete, successful result, yet a non-zero OutstandingData alone makes the
  // transport ask again.
  Drive_.Then(Answer(Result(kSuccessList), 0x200));
  Drive_.Then(Answer(Result(kSuccessList), 0x200));
  Drive_.Then(Answer(Result(kSuccessList)));
  EXPECT_EQ(Receive(), EFI_SUCCESS);
  EXPECT_EQ(Drive_.Receives(), 3u);
  EXPECT_EQ(sim::SimPmTimer::StallCount(), 2u);
}

TEST_F(TransportTest, ReceiveComPacket_EveryReceive_AsksProtocolOneWithExchangedComId) {
  Drive_.Then(NotReady());
  Drive_.Then(Answer(Result(kSuccessList)));
  // Twice the size needed and filled with 0xEE, so that a receive sized by the caller's buffer
  // would show in byte 512.
  Bytes Large(1024, 0xEE);
  ASSERT_EQ(ReceiveComPacket(&Context_, Large.data(), Large.size(), &Session_), EFI_SUCCESS);
  ASSERT_EQ(Drive_.Calls().size(), 2u);
  for (const Call &C : Drive_.Calls()) {
    EXPECT_FALSE(C.IsSend);
    EXPECT_EQ(C.MediaId, 0x2Au);
    // UEFI counts this time-out in units of 100 ns, so this is 16 seconds.
    EXPECT_EQ(C.Timeout, 160000000u);
    EXPECT_EQ(C.ProtocolId, 1);
    // The ComID 0x1000 with its two bytes exchanged.
    EXPECT_EQ(C.SpecificData, 0x0010);
    EXPECT_EQ(C.Size, 512u);
    EXPECT_EQ(C.Buffer, Large.data());
  }
  EXPECT_EQ(Large[512], 0xEE) << "received past the 512 bytes asked for";
}

TEST_F(TransportTest, ReceiveComPacket_BufferSmallerThanComBuffer_RefusedBeforeAnyCall) {
  // Queued so that a receive would have succeeded: the refusal can then only come from the size,
  // one byte short of 512.
  Drive_.Then(Answer(Result(kSuccessList)));
  Bytes Small(511, 0);
  EXPECT_EQ(ReceiveComPacket(&Context_, Small.data(), Small.size(), &Session_), EFI_INVALID_PARAMETER);
  EXPECT_TRUE(Drive_.Calls().empty());
}

TEST_F(TransportTest, ReceiveComPacket_ReceiveFailsWhilePolling_ReturnsItAtOnce) {
  Drive_.Then(NotReady());
  // The failed receive ends the polling without a further wait, so the only stall is the one after
  // the first answer.
  Drive_.Then({}, EFI_NO_MEDIA);
  EXPECT_EQ(Receive(), EFI_NO_MEDIA);
  EXPECT_EQ(Drive_.Receives(), 2u);
  EXPECT_EQ(sim::SimPmTimer::StallCount(), 1u);
}

// -------------------------------------------------------- CloseSession test

TEST_F(TransportTest, ReceiveComPacket_CloseSessionWhileWaiting_ClearsTperSession) {
  Drive_.Then(NotReady());
  // Still "outstanding" and without a status list: the signature alone counts.
  Drive_.Then(Answer(Concat({kCloseSession}), 1));
  // Polling on would reach this answer and report success. The count of two receives proves that
  // it is not fetched.
  Drive_.Then(Answer(Result(kSuccessList)));
  EXPECT_EQ(Receive(), EFI_DEVICE_ERROR);
  EXPECT_EQ(Session_.TperSessionNumber, 0u);
  // Only the TPer's number is cleared. The host's number stays until the session is ended.
  EXPECT_EQ(Session_.HostSessionNumber, 1u);
  EXPECT_EQ(Drive_.Receives(), 2u);
  EXPECT_EQ(sim::SimPmTimer::StallCount(), 1u);
}

struct CloseCase {
  const char *Name;
  Bytes Payload;
  int64_t SubPacketLength;
  // EFI_SUCCESS means that the answer is a CloseSession, EFI_NOT_FOUND that it is something else,
  // and EFI_DEVICE_ERROR that its lengths do not fit the buffer.
  EFI_STATUS Status;
};

// Takes the payload by value, so kCloseSession itself stays unchanged and calls can be nested to
// alter several bytes.
Bytes Altered(Bytes Payload, size_t Index, uint8_t Value) {
  Payload[Index] = Value;
  return Payload;
}

// The invoking UID lies at payload bytes 2 to 9 and the method UID at 11 to 18, so changing byte 9
// or 18 breaks the match. The signature thus needs 19 bytes: a SubPacket Length of 18 cuts it and
// 19 just holds it. A length of 457 would end at 56 + 457 = 513, one past the buffer.
const CloseCase kCloseCases[] = {
    {"Signature", kCloseSession, -1, EFI_SUCCESS},
    // The F8 and A8 bytes are not part of the signature.
    {"OtherTokensAroundUids", Altered(Altered(kCloseSession, 0, 0x00), 10, 0x00), -1, EFI_SUCCESS},
    {"OtherInvoker", Altered(kCloseSession, 9, 0xFE), -1, EFI_NOT_FOUND},
    {"OtherMethod", Altered(kCloseSession, 18, 0x03), -1, EFI_NOT_FOUND},
    {"OrdinaryResult", Result(kSuccessList), -1, EFI_NOT_FOUND},
    {"SignatureCutBySubPacketLength", kCloseSession, 18, EFI_NOT_FOUND},
    {"SignatureJustInside", kCloseSession, 19, EFI_SUCCESS},
    {"SubPacketLengthPastBuffer", kCloseSession, 457, EFI_DEVICE_ERROR},
};

class CloseSessionTable : public ::testing::TestWithParam<CloseCase> {};

TEST_P(CloseSessionTable, IsTperCloseSession_Table_MatchesSignatureOnly) {
  const CloseCase &Case = GetParam();
  Bytes Buffer = Answer(Case.Payload, 0, Case.SubPacketLength);
  EXPECT_EQ(IsTperCloseSession(Buffer.data(), Buffer.size()), Case.Status);
}

INSTANTIATE_TEST_SUITE_P(CloseSessions, CloseSessionTable, ::testing::ValuesIn(kCloseCases),
                         [](const ::testing::TestParamInfo<CloseCase> &Info) { return std::string(Info.param.Name); });

TEST(IsTperCloseSession, IsTperCloseSession_BufferShorterThanHeader_DeviceError) {
  Bytes Buffer = Answer(kCloseSession);
  // 50 bytes end before the SubPacket Length at 52, so there is no length to go by.
  EXPECT_EQ(IsTperCloseSession(Buffer.data(), 50), EFI_DEVICE_ERROR);
  EXPECT_EQ(IsTperCloseSession(nullptr, 512), EFI_DEVICE_ERROR);
}

// ------------------------------------------------------------ status mapping

struct StatusCase {
  const char *Name;
  Bytes Payload;
  int64_t SubPacketLength;
  EFI_STATUS Check;     // CheckMethodStatus
  int StatusByte;       // -1: not written
  // Finer than Check, which reports any failing status as EFI_DEVICE_ERROR: here 0x01 becomes
  // EFI_ACCESS_DENIED and 0x12 EFI_ABORTED.
  EFI_STATUS Received;  // ReceiveComPacket
};

// The status list is the last five bytes once trailing FF bytes are dropped. In
// NotAuthorizedWithEmptyTokens the payload has 11 bytes; without the two FF the list covers bytes
// 4 to 8, and byte 5 holds 0x01. A lone FA has no list and still succeeds, without a status byte
// being written. ListPastSubPacketLength counts only four bytes, too few for a list.
const StatusCase kStatusCases[] = {
    {"Success", Result(kSuccessList), -1, EFI_SUCCESS, 0x00, EFI_SUCCESS},
    {"NotAuthorizedWithEmptyTokens", Result({0xF0, 0x01, 0x00, 0x00, 0xF1, 0xFF, 0xFF}), -1, EFI_DEVICE_ERROR, 0x01,
     EFI_ACCESS_DENIED},
    {"SuccessWithManyEmptyTokens", Concat({Result(kSuccessList), Bytes(40, 0xFF)}), -1, EFI_SUCCESS, 0x00,
     EFI_SUCCESS},
    {"AuthorityLockedOut", Result({0xF0, 0x12, 0x00, 0x00, 0xF1}), -1, EFI_DEVICE_ERROR, 0x12, EFI_ABORTED},
    {"OtherFailure", Result({0xF0, 0x3F, 0x00, 0x00, 0xF1}), -1, EFI_DEVICE_ERROR, 0x3F, EFI_DEVICE_ERROR},
    {"ReservedBytesIgnored", Result({0xF0, 0x00, 0x05, 0x07, 0xF1}), -1, EFI_SUCCESS, 0x00, EFI_SUCCESS},
    {"EndOfSession", {0xFA}, -1, EFI_SUCCESS, -1, EFI_SUCCESS},
    {"EndOfSessionAnyLength", {0xFA}, 0, EFI_SUCCESS, -1, EFI_SUCCESS},
    {"EmptyPayload", {}, -1, EFI_DEVICE_ERROR, -1, EFI_DEVICE_ERROR},
    {"NoStatusList", {0xF0, 0x05, 0xF1, 0xF9}, -1, EFI_DEVICE_ERROR, -1, EFI_DEVICE_ERROR},
    {"ListWithoutStart", {0x01, 0x00, 0x00, 0x00, 0xF1}, -1, EFI_DEVICE_ERROR, -1, EFI_DEVICE_ERROR},
    {"ListWithoutEnd", {0xF0, 0x01, 0x00, 0x00, 0xF0}, -1, EFI_DEVICE_ERROR, -1, EFI_DEVICE_ERROR},
    {"TooShortForList", {0x00, 0x00, 0xF1}, -1, EFI_DEVICE_ERROR, -1, EFI_DEVICE_ERROR},
    {"OnlyEmptyTokens", Bytes(8, 0xFF), -1, EFI_DEVICE_ERROR, -1, EFI_DEVICE_ERROR},
    // A status list that lies in the buffer but past the SubPacket Length.
    {"ListPastSubPacketLength", Result({0xF0, 0x01, 0x00, 0x00, 0xF1}), 4, EFI_DEVICE_ERROR, -1, EFI_DEVICE_ERROR},
    {"SubPacketLengthPastBuffer", Result(kSuccessList), 457, EFI_DEVICE_ERROR, -1, EFI_DEVICE_ERROR},
    {"SubPacketLengthHuge", Result(kSuccessList), 0xFFFFFFF0, EFI_DEVICE_ERROR, -1, EFI_DEVICE_ERROR},
};

class StatusTable : public TransportTest, public ::testing::WithParamInterface<StatusCase> {};

TEST_P(StatusTable, CheckMethodStatus_Table_MapsStatusList) {
  const StatusCase &Case = GetParam();
  Bytes Response = Answer(Case.Payload, 0, Case.SubPacketLength);
  // No case uses 0xEE as its status, so finding it afterwards means that the byte was not written.
  uint8_t StatusByte = 0xEE;
  EXPECT_EQ(CheckMethodStatus(Response.data(), Response.size(), &StatusByte), Case.Check);
  EXPECT_EQ(StatusByte, Case.StatusByte < 0 ? 0xEE : Case.StatusByte);

  // The same bytes go through the whole receive path. They count as complete at once, so even a
  // malformed answer is received once and not polled for again.
  Drive_.Then(Response);
  EXPECT_EQ(Receive(), Case.Received);
  EXPECT_EQ(Drive_.Receives(), 1u);
  EXPECT_EQ(Hex(Buffer_), Hex(Response)) << "the ComBuffer holds the last answer";
}

INSTANTIATE_TEST_SUITE_P(Statuses, StatusTable, ::testing::ValuesIn(kStatusCases),
                         [](const ::testing::TestParamInfo<StatusCase> &Info) { return std::string(Info.param.Name); });

// --------------------------------------------------------------------- send

TEST_F(TransportTest, SendComPacket_OneSendData_PassesEverythingThrough) {
  // An unusual status, so that the result can only be the protocol's own, handed back unchanged.
  Drive_.SendStatus(EFI_NO_RESPONSE);
  EXPECT_EQ(SendComPacket(&Context_, kSecurityProtocolTcgReset, 0x0400, Buffer_.data(), 512), EFI_NO_RESPONSE);
  ASSERT_EQ(Drive_.Calls().size(), 1u);
  const Call &C = Drive_.Calls()[0];
  EXPECT_TRUE(C.IsSend);
  EXPECT_EQ(C.MediaId, 0x2Au);
  EXPECT_EQ(C.Timeout, 160000000u);
  EXPECT_EQ(C.ProtocolId, 2);
  // The caller's value goes out as given, while the receive path exchanges the bytes of the ComID
  // itself.
  EXPECT_EQ(C.SpecificData, 0x0400);
  EXPECT_EQ(C.Size, 512u);
  EXPECT_EQ(C.Buffer, Buffer_.data());
  EXPECT_EQ(sim::SimPmTimer::StallCount(), 0u);
}

// ------------------------------------------------------------ protocol list

struct ListCase {
  const char *Name;
  // Stored big-endian in bytes 6 and 7, with the entries from byte 8. It may be smaller than the
  // number of entries present.
  uint16_t Count;
  Bytes Entries;
  EFI_STATUS Status;
};

// TcgBeyondCount counts two entries, 0x00 and 0x02, so the 0x01 at byte 10 does not belong to the
// list. EmptyList puts a 0x01 right at byte 8 to show that a count of 0 is respected.
const ListCase kListCases[] = {
    {"TcgListed", 3, {0x00, 0x01, 0x02}, EFI_SUCCESS},
    {"TcgNotListed", 3, {0x00, 0x02, 0xEE}, EFI_UNSUPPORTED},
    {"EmptyList", 0, {0x01}, EFI_UNSUPPORTED},
    {"TcgBeyondCount", 2, {0x00, 0x02, 0x01}, EFI_UNSUPPORTED},
    {"OnlyTcg", 1, {0x01}, EFI_SUCCESS},
};

class ProtocolListTable : public ::testing::TestWithParam<ListCase> {};

TEST_P(ProtocolListTable, CheckProtocolList_Table_RequiresProtocolOne) {
  const ListCase &Case = GetParam();
  Bytes List(512, 0);
  List[6] = (uint8_t)(Case.Count >> 8);
  List[7] = (uint8_t)Case.Count;
  for (size_t I = 0; I < Case.Entries.size(); I++) List[8 + I] = Case.Entries[I];
  EXPECT_EQ(CheckProtocolList(List.data(), List.size()), Case.Status);
}

INSTANTIATE_TEST_SUITE_P(ProtocolLists, ProtocolListTable, ::testing::ValuesIn(kListCases),
                         [](const ::testing::TestParamInfo<ListCase> &Info) { return std::string(Info.param.Name); });

TEST(CheckProtocolList, CheckProtocolList_CountPastBuffer_ScansOnlyWhatIsThere) {
  Bytes List(512, 0);
  // The count claims 65535 entries, but the scan has to stop at the end of the buffer. The one
  // match sits in the very last byte.
  List[6] = 0xFF;
  List[7] = 0xFF;
  List[511] = 0x01;
  EXPECT_EQ(CheckProtocolList(List.data(), List.size()), EFI_SUCCESS);
  // The same list cut one byte short no longer holds the entry.
  EXPECT_EQ(CheckProtocolList(List.data(), 511), EFI_UNSUPPORTED);
  // Seven bytes do not even reach the low half of the count in byte 7.
  EXPECT_EQ(CheckProtocolList(List.data(), 7), EFI_UNSUPPORTED);
}

// Each kind of record names the interface, media id and time-out to use.
class ProtocolSupportTest : public ::testing::Test {
 protected:
  Bytes TcgList() {
    Bytes List(512, 0);
    List[7] = 2;
    List[8] = 0x00;
    List[9] = 0x01;
    return List;
  }
  sim::SimFirmware Firmware_;
};

TEST_F(ProtocolSupportTest, CheckTcgProtocolSupport_PortRecord_BlockMediaIdAndLongTimeout) {
  ScriptedDrive Drive;
  Drive.Then(TcgList());
  EFI_BLOCK_IO_MEDIA Media{};
  // For a port record the media id comes from the block I/O media, so a distinctive value shows
  // that it was read from there.
  Media.MediaId = 0x77;
  EFI_BLOCK_IO_PROTOCOL BlockIo{};
  BlockIo.Media = &Media;
  PortDeviceRecord Record{};
  Record.StorageSecurity = Drive.Interface();
  Record.BlockIo = &BlockIo;
  EXPECT_EQ(CheckTcgProtocolSupport(AsStorageRecord(&Record), kDeviceKindPort), EFI_SUCCESS);
  ASSERT_EQ(Drive.Calls().size(), 1u);
  const Call &C = Drive.Calls()[0];
  EXPECT_FALSE(C.IsSend);
  EXPECT_EQ(C.MediaId, 0x77u);
  EXPECT_EQ(C.Timeout, 160000000u);
  // Security protocol 0 with specific data 0 asks the drive for its list of supported protocols.
  EXPECT_EQ(C.ProtocolId, 0);
  EXPECT_EQ(C.SpecificData, 0);
  EXPECT_EQ(C.Size, 512u);
}

TEST_F(ProtocolSupportTest, CheckTcgProtocolSupport_ControllerRecord_FirstDriveShortTimeout) {
  ControllerDeviceEntry First{};
  ControllerDeviceEntry Second{};
  // A controller entry holds the interface itself, so the script is set up inside the entry
  // instead of being pointed to.
  ScriptedDrive FirstDrive(&First.StorageSecurity);
  ScriptedDrive SecondDrive(&Second.StorageSecurity);
  FirstDrive.Then(TcgList());
  SecondDrive.Then(TcgList());
  ControllerRecord Record{};
  // The list is circular and linked both ways: head, First, Second and back to the head. All six
  // links have to agree.
  Record.DeviceList.ForwardLink = &First.Link;
  Record.DeviceList.BackLink = &Second.Link;
  First.Link.ForwardLink = &Second.Link;
  First.Link.BackLink = &Record.DeviceList;
  Second.Link.ForwardLink = &Record.DeviceList;
  Second.Link.BackLink = &First.Link;
  EXPECT_EQ(CheckTcgProtocolSupport(AsStorageRecord(&Record), kDeviceKindController), EFI_SUCCESS);
  ASSERT_EQ(FirstDrive.Calls().size(), 1u);
  EXPECT_EQ(FirstDrive.Calls()[0].MediaId, 0u);
  EXPECT_EQ(FirstDrive.Calls()[0].Timeout, 10000000u);
  EXPECT_TRUE(SecondDrive.Calls().empty());

  // An empty list names no drive.
  Record.DeviceList.ForwardLink = &Record.DeviceList;
  Record.DeviceList.BackLink = &Record.DeviceList;
  EXPECT_EQ(CheckTcgProtocolSupport(AsStorageRecord(&Record), kDeviceKindController), EFI_NOT_FOUND);
  EXPECT_EQ(CheckTcgProtocolSupport(nullptr, kDeviceKindController), EFI_NOT_FOUND);
  EXPECT_EQ(FirstDrive.Calls().size(), 1u);
}

TEST_F(ProtocolSupportTest, CheckTcgProtocolSupport_DirectRecord_TimeoutByFlag) {
  ScriptedDrive Drive;
  Drive.Then(TcgList());
  DirectDeviceRecord Record{};
  Record.StorageSecurity = Drive.Interface();
  Record.LongTimeout = 1;
  EXPECT_EQ(CheckTcgProtocolSupport(AsStorageRecord(&Record), kDeviceKindDirect), EFI_SUCCESS);
  Record.LongTimeout = 0;
  EXPECT_EQ(CheckTcgProtocolSupport(AsStorageRecord(&Record), kDeviceKindDirect), EFI_SUCCESS);
  ASSERT_EQ(Drive.Calls().size(), 2u);
  // The flag chooses between 16 seconds and 1 second, in units of 100 ns. The record was changed
  // between the two calls, so the flag is read afresh each time.
  EXPECT_EQ(Drive.Calls()[0].Timeout, 160000000u);
  EXPECT_EQ(Drive.Calls()[1].Timeout, 10000000u);
  EXPECT_EQ(Drive.Calls()[0].MediaId, 0u);

  Record.StorageSecurity = nullptr;
  EXPECT_EQ(CheckTcgProtocolSupport(AsStorageRecord(&Record), kDeviceKindDirect), EFI_NOT_FOUND);
}

TEST_F(ProtocolSupportTest, CheckTcgProtocolSupport_BadKindOrFailedReceive_Unsupported) {
  ScriptedDrive Drive;
  DirectDeviceRecord Record{};
  Record.StorageSecurity = Drive.Interface();
  // 0 and 4 lie just outside the valid kinds, 1 to 3. The record has a usable interface, so the
  // kind alone causes the refusal.
  EXPECT_EQ(CheckTcgProtocolSupport(AsStorageRecord(&Record), 0), EFI_UNSUPPORTED);
  EXPECT_EQ(CheckTcgProtocolSupport(AsStorageRecord(&Record), 4), EFI_UNSUPPORTED);
  EXPECT_TRUE(Drive.Calls().empty());

  // The platform's own failure is not passed on.
  Drive.Then({}, EFI_NO_MEDIA);
  EXPECT_EQ(CheckTcgProtocolSupport(AsStorageRecord(&Record), kDeviceKindDirect), EFI_UNSUPPORTED);
  EXPECT_EQ(Drive.Calls().size(), 1u);
}

}  // namespace
