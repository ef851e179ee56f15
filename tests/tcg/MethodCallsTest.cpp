/*
 * Checks the Get, Set, ACE and revert builders for Opal and its relatives against payloads typed
 * out token by token. A test fills a request or a list of values, lets a builder write a ComPacket
 * into the fixture's buffer and reads payload, pad or lengths back. The loops call UseBuffer
 * before each build to restore the stale fill and the guard, so no case sees bytes of the one
 * before. Failing builds are judged by their status and by what they left in the buffer or behind
 * it.
 */
#include "tcg/MethodCalls.h"

#include <cstring>
#include <functional>
#include <vector>

#include "tests/tcg/ComBufferFixture.h"

namespace {

using testsupport::Bytes;
using testsupport::Concat;

const Bytes kStatusList = {0xF0, 0x00, 0x00, 0x00, 0xF1};
const Bytes kCPinMsid = {0xA8, 0x00, 0x00, 0x00, 0x0B, 0x00, 0x00, 0x84, 0x02};
const Bytes kGetMethod = {0xA8, 0x00, 0x00, 0x00, 0x06, 0x00, 0x00, 0x00, 0x16};
const Bytes kGlobalRange = {0xA8, 0x00, 0x00, 0x08, 0x02, 0x00, 0x00, 0x00, 0x01};
const Bytes kSetMethod = {0xA8, 0x00, 0x00, 0x00, 0x06, 0x00, 0x00, 0x00, 0x17};

// With the Opal 2 feature code, parameters and columns are named by number. The two session
// numbers differ, so a swap would show in the header.
class MethodCallsTest : public testsupport::ComBufferFixture {
 protected:
  MethodCallsTest() {
    Context.BaseComId = 0x07FE;
    Context.SscFeatureCode = kFeatureOpalV2;
    Session.TperSessionNumber = 0x1001;
    Session.HostSessionNumber = 0x0102;
  }
  // Takes in the guard as well, so an unchanged snapshot covers the buffer and the bytes behind
  // it.
  Bytes Snapshot() const { return Bytes(Storage.begin(), Storage.end()); }
};

// Marks the cellblock's elements as absent: all bytes 0xFF for Table and StartRow, 0xFF for
// StartColumn. EndRow and EndColumn stay 0 and are left out along with their start, as the empty
// cellblock case shows. Cases call this first and then fill in what they need.
void NoElements(GetRequest &R) {
  std::memset(&R, 0, sizeof(R));
  std::memset(R.Table.Bytes, 0xFF, 8);
  std::memset(R.StartRow.Bytes, 0xFF, 8);
  R.StartColumn = 0xFF;
}

struct GetCase {
  const char *Label;
  std::function<void(GetRequest &)> Fill;
  Bytes Cellblock;  // between the two F0 and the closing F1 F1
};

TEST_F(MethodCallsTest, BuildGet_Cellblocks_GoldenPayloads) {
  // Elements are numbered 0 Table, 1 startRow, 2 endRow, 3 startColumn and 4 endColumn, each
  // between F2 and F3. A get of column 3 alone therefore becomes F2 03 03 F3 F2 04 03 F3.
  const GetCase Cases[] = {
      {"the system's column get", [](GetRequest &R) { PrepareColumnGet(&R, 3, 3); },
       {0xF2, 0x03, 0x03, 0xF3, 0xF2, 0x04, 0x03, 0xF3}},
      {"no elements: an empty cellblock", NoElements, {}},
      {"a row UID sends no endRow whatever EndRow holds",
       [](GetRequest &R) {
         NoElements(R);
         R.RowIsUid = 1;
         R.StartRow = kAdmin1Uid;
         R.EndRow = 0x07;
       },
       {0xF2, 0x01, 0xA8, 0x00, 0x00, 0x00, 0x09, 0x00, 0x01, 0x00, 0x01, 0xF3}},
      {"row numbers and a table",
       [](GetRequest &R) {
         NoElements(R);
         R.Table = kLockingGlobalRangeUid;
         // A row number is this one byte: the other seven still hold 0xFF from NoElements, and the
         // payload has just 02. With RowIsUid set, all 8 bytes go out as an atom, as in the case
         // above.
         R.StartRow.Bytes[0] = 2;
         R.EndRow = 5;
         R.StartColumn = 1;
         R.EndColumn = 9;
       },
       {0xF2, 0x00, 0xA8, 0x00, 0x00, 0x08, 0x02, 0x00, 0x00, 0x00, 0x01, 0xF3, 0xF2, 0x01, 0x02, 0xF3, 0xF2,
        0x02, 0x05, 0xF3, 0xF2, 0x03, 0x01, 0xF3, 0xF2, 0x04, 0x09, 0xF3}},
  };
  for (const GetCase &C : Cases) {
    SCOPED_TRACE(C.Label);
    GetRequest Request;
    std::memset(&Request, 0xCC, sizeof(Request));  // callers zero it; the fills do
    C.Fill(Request);
    UseBuffer(512);
    ASSERT_EQ(BuildGet(&Context, Buffer, Size, &Session, kCPinMsidUid, &Request), EFI_SUCCESS);
    EXPECT_BYTES(FinishedPayload(),
                 Concat({{0xF8}, kCPinMsid, kGetMethod, {0xF0, 0xF0}, C.Cellblock, {0xF1, 0xF1, 0xF9}, kStatusList}));
  }
}

TEST_F(MethodCallsTest, BuildGet_MsidPin_LengthsPadAndSessionNumbers) {
  GetRequest Request = {};
  PrepareColumnGet(&Request, 3, 3);
  ASSERT_EQ(BuildGet(&Context, Buffer, Size, &Session, kCPinMsidUid, &Request), EFI_SUCCESS);
  // 21 bytes open the call and its cellblock, 8 hold the two columns, 3 close and 5 are the status
  // list: 37, or 0x25. Three pad bytes make 40; 12 bytes of SubPacket header bring that to 0x34,
  // and 24 of Packet header to 0x4C.
  EXPECT_EQ(SubPacketLength(), 0x25u);
  EXPECT_EQ(PacketLength(), 0x34u);
  EXPECT_EQ(ComPacketLength(), 0x4Cu);
  EXPECT_BYTES(Pad(), Bytes({0x00, 0x00, 0x00}));
  EXPECT_BYTES(Bytes(Buffer, Buffer + 8), Bytes({0x00, 0x00, 0x00, 0x00, 0x07, 0xFE, 0x00, 0x00}));
  EXPECT_BYTES(Bytes(Buffer + 20, Buffer + 28), Bytes({0x00, 0x00, 0x10, 0x01, 0x00, 0x00, 0x01, 0x02}));
}

struct SetCase {
  const char *Label;
  uint8_t Column;
  // The value as it lies in memory. An integer is little-endian here: {0x34, 0x12} is 0x1234 and
  // goes out as 82 12 34.
  Bytes Value;
  UINT32 Kind;
  Bytes Named;  // from the F2 that opens the column to its F3
};

TEST_F(MethodCallsTest, BuildSet_ValueKinds_GoldenPayloads) {
  // Numbers up to 63 are a single tiny-atom byte and larger ones take a header. That is why 0x03
  // stands bare in a list while 0x41 becomes 81 41, and why columns 63 and 64 differ. In a byte
  // list the rule applies to each byte on its own.
  const SetCase Cases[] = {
      {"ReadLocked = 1", 7, {0x01}, kSetValueInteger, {0xF2, 0x07, 0x01, 0xF3}},
      {"a two-byte integer goes most significant first", 5, {0x34, 0x12}, kSetValueInteger,
       {0xF2, 0x05, 0x82, 0x12, 0x34, 0xF3}},
      {"a password goes out reversed", 3, {0x70, 0x77, 0x64}, kSetValueReversedBytes,
       {0xF2, 0x03, 0xA3, 0x64, 0x77, 0x70, 0xF3}},
      {"LockOnReset {0, 3}", 9, {0x00, 0x03}, kSetValueByteList, {0xF2, 0x09, 0xF0, 0x00, 0x03, 0xF1, 0xF3}},
      {"kind 3 is the same list", 9, {0x00, 0x41}, kSetValueByteList3,
       {0xF2, 0x09, 0xF0, 0x00, 0x81, 0x41, 0xF1, 0xF3}},
      {"an empty list value", 9, {}, kSetValueByteList, {0xF2, 0x09, 0xF0, 0xF1, 0xF3}},
      {"kind 4 byte sequence in memory order", 3, {0x01, 0x02}, kSetValueByteSequence4,
       {0xF2, 0x03, 0xA2, 0x01, 0x02, 0xF3}},
      {"kind 5 byte sequence", 3, {0x0A}, kSetValueByteSequence5, {0xF2, 0x03, 0xA1, 0x0A, 0xF3}},
      {"kind 6 named pair", 4, {0x01, 0x02}, kSetValueNamedPair,
       {0xF2, 0x04, 0xF2, 0xA1, 0x01, 0xA1, 0x02, 0xF3, 0xF3}},
      {"column 63 is still tiny", 63, {0x00}, kSetValueInteger, {0xF2, 0x3F, 0x00, 0xF3}},
      {"column 64 is an integer atom", 64, {0x00}, kSetValueInteger, {0xF2, 0x81, 0x40, 0x00, 0xF3}},
  };
  for (const SetCase &C : Cases) {
    SCOPED_TRACE(C.Label);
    UseBuffer(512);
    const SetValue Value = {C.Column, "", C.Value.data(), C.Value.size(), C.Kind};
    ASSERT_EQ(BuildSet(&Context, &Session, Buffer, Size, kLockingGlobalRangeUid, &Value, 1), EFI_SUCCESS);
    // The columns sit in parameter 1, opened by F2 01 F0 and closed by F1 F3. Unlike the
    // Enterprise form, no empty Where list precedes them.
    EXPECT_BYTES(FinishedPayload(), Concat({{0xF8}, kGlobalRange, kSetMethod, {0xF0, 0xF2, 0x01, 0xF0}, C.Named,
                                            {0xF1, 0xF3, 0xF1, 0xF9}, kStatusList}));
  }
}

TEST_F(MethodCallsTest, BuildSet_ReadLocked_ThirtySixBytesNoPad) {
  const uint8_t One = 1;
  const SetValue ReadLocked = {7, "", &One, 1, kSetValueInteger};
  ASSERT_EQ(BuildSet(&Context, &Session, Buffer, Size, kLockingGlobalRangeUid, &ReadLocked, 1), EFI_SUCCESS);
  // 19 bytes of call token and UIDs, 4 to open the values, 4 for the column, 4 to close and 5 of
  // status list. 36 is a multiple of four, so the outer lengths add headers only.
  EXPECT_EQ(SubPacketLength(), 36u);
  EXPECT_EQ(PacketLength(), 48u);
  EXPECT_EQ(ComPacketLength(), 72u);
}

struct SetFailureCase {
  const char *Label;
  bool WithContext;
  UINT32 Kind;
  size_t ValueLength;
  EFI_STATUS Expected;
  // Separates a refusal made before the frame is opened, as for a null context, from one met at
  // the value, when the start of the call is already in the buffer.
  bool WritesNothing;
};

TEST_F(MethodCallsTest, BuildSet_Refusals_StatusAndNothingFinished) {
  const SetFailureCase Cases[] = {
      {"no drive context", false, kSetValueInteger, 1, EFI_DEVICE_ERROR, true},
      {"kind 2", true, 2, 1, EFI_NOT_FOUND, false},
      {"kind 7", true, 7, 1, EFI_NOT_FOUND, false},
      {"kind 99", true, 99, 1, EFI_NOT_FOUND, false},
      {"named pair of one byte", true, kSetValueNamedPair, 1, EFI_INVALID_PARAMETER, false},
  };
  const uint8_t Value[2] = {0x01, 0x02};
  for (const SetFailureCase &C : Cases) {
    SCOPED_TRACE(C.Label);
    UseBuffer(512);
    const Bytes Before = Snapshot();
    const SetValue Column7 = {7, "", Value, C.ValueLength, C.Kind};
    EXPECT_EQ(BuildSet(C.WithContext ? &Context : nullptr, &Session, Buffer, Size, kLockingGlobalRangeUid, &Column7, 1),
              C.Expected);
    if (C.WritesNothing) {
      EXPECT_TRUE(Snapshot() == Before);
    } else {
      // Left open after F2 and the column: no status list, host-order lengths.
      const Bytes Payload = OpenPayload();
      // Call token and UIDs take 19 bytes, F0 F2 01 F0 four, and F2 07 two. OpenPayload reads the
      // running length in host order, which holds only while the frame is unfinished.
      ASSERT_EQ(Payload.size(), 25u);
      EXPECT_BYTES(Bytes(Payload.end() - 2, Payload.end()), Bytes({0xF2, 0x07}));
    }
  }
}

// The first failure is what BuildSet returns, whatever follows it: a buffer
// that ends at the column wins over the value after it that cannot be
// written, and of two such values the first wins.
TEST_F(MethodCallsTest, BuildSet_SeveralFaults_ReturnsTheFirst) {
  const uint8_t Pair[2] = {0x01, 0x02};
  const SetValue Kind7 = {7, "", Pair, 1, 7};
  const SetValue ShortPair = {8, "", Pair, 1, kSetValueNamedPair};
  struct Case {
    const char *Label;
    size_t BufferSize;  // 80: the headers and the payload up to the column's F2
    std::vector<SetValue> Values;
    EFI_STATUS Expected;
  };
  // 80 bytes leave 24 for the payload, which ends with the column's F2, so the column number is
  // the first token refused. The last two cases hold the same two faults in swapped order:
  // position decides the status, not the kind of fault.
  const Case Cases[] = {
      {"buffer, then an unsupported kind", 80, {Kind7}, EFI_BUFFER_TOO_SMALL},
      {"buffer, then a one-byte named pair", 80, {ShortPair}, EFI_BUFFER_TOO_SMALL},
      {"unsupported kind, then a one-byte named pair", 512, {Kind7, ShortPair}, EFI_NOT_FOUND},
      {"one-byte named pair, then an unsupported kind", 512, {ShortPair, Kind7}, EFI_INVALID_PARAMETER},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.Label);
    UseBuffer(C.BufferSize);
    EXPECT_EQ(BuildSet(&Context, &Session, Buffer, Size, kLockingGlobalRangeUid, C.Values.data(), C.Values.size()),
              C.Expected);
    EXPECT_TRUE(GuardIntact());
  }
}

TEST_F(MethodCallsTest, BuildSet_TwoValues_OneSetCall) {
  const uint8_t One = 1, Zero = 0;
  // Both columns share one values list, so a single method call carries them.
  const SetValue Locks[] = {{7, "", &One, 1, kSetValueInteger}, {8, "", &Zero, 1, kSetValueInteger}};
  ASSERT_EQ(BuildSet(&Context, &Session, Buffer, Size, kLockingGlobalRangeUid, Locks, 2), EFI_SUCCESS);
  EXPECT_BYTES(FinishedPayload(), Concat({{0xF8}, kGlobalRange, kSetMethod, {0xF0, 0xF2, 0x01, 0xF0},
                                          {0xF2, 0x07, 0x01, 0xF3, 0xF2, 0x08, 0x00, 0xF3},
                                          {0xF1, 0xF3, 0xF1, 0xF9}, kStatusList}));
}

TEST_F(MethodCallsTest, BuildAceBooleanExprSet_User1OrUser2_GoldenPayload) {
  ASSERT_EQ(BuildAceBooleanExprSet(&Context, &Session, Buffer, Size, kAceLockingGlobalRangeSetRdLockedUid, kUser1Uid,
                                   kUser2Uid),
            EFI_SUCCESS);
  // The expression is in postfix order: two authorities, then the operator that joins them. Each
  // term is a named pair whose name is a 4-byte half-UID giving the term's type, 00 00 0C 05 for
  // an authority and 00 00 04 0E for a boolean operator.
  const Bytes Expected = {
      0xF8, 0xA8, 0x00, 0x00, 0x00, 0x08, 0x00, 0x03, 0xE0, 0x00,                    // ACE
      0xA8, 0x00, 0x00, 0x00, 0x06, 0x00, 0x00, 0x00, 0x17, 0xF0,                    // Set
      0xF2, 0x01, 0xF0, 0xF2, 0x03, 0xF0,                                            // Values, BooleanExpr
      0xF2, 0xA4, 0x00, 0x00, 0x0C, 0x05,                                            //
      0xA8, 0x00, 0x00, 0x00, 0x09, 0x00, 0x03, 0x00, 0x01, 0xF3,                    // User1
      0xF2, 0xA4, 0x00, 0x00, 0x0C, 0x05,                                            //
      0xA8, 0x00, 0x00, 0x00, 0x09, 0x00, 0x03, 0x00, 0x02, 0xF3,                    // User2
      0xF2, 0xA4, 0x00, 0x00, 0x04, 0x0E, 0x01, 0xF3,                                // OR
      0xF1, 0xF3, 0xF1, 0xF3, 0xF1, 0xF9, 0xF0, 0x00, 0x00, 0x00, 0xF1,
  };
  EXPECT_BYTES(FinishedPayload(), Expected);
  // 0x4D is 77 bytes, padded to 80; 12 more make 0x5C and another 24 make 0x74.
  EXPECT_BYTES(Bytes(Buffer + 52, Buffer + 56), Bytes({0x00, 0x00, 0x00, 0x4D}));
  EXPECT_BYTES(Bytes(Buffer + 40, Buffer + 44), Bytes({0x00, 0x00, 0x00, 0x5C}));
  EXPECT_BYTES(Bytes(Buffer + 16, Buffer + 20), Bytes({0x00, 0x00, 0x00, 0x74}));
  EXPECT_BYTES(Pad(), Bytes({0x00, 0x00, 0x00}));
}

struct RevertCase {
  const char *Label;
  UINT16 Feature;
  TcgUid Invoking;
  TcgUid Method;
  uint8_t Keep;
  Bytes Expected;
};

const Bytes kThisSpRevertSp = {0xF8, 0xA8, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01,
                               0xA8, 0x00, 0x00, 0x00, 0x06, 0x00, 0x00, 0x00, 0x11, 0xF0};
// The name is a number too large for a tiny atom: 0x83 announces the three bytes 06 00 00. The 01
// after them is the value.
const Bytes kKeepParameter = {0xF2, 0x83, 0x06, 0x00, 0x00, 0x01, 0xF3};
const Bytes kEnd = {0xF1, 0xF9, 0xF0, 0x00, 0x00, 0x00, 0xF1};

TEST_F(MethodCallsTest, BuildRevertCall_FeatureAndMethod_KeepGlobalRangeKeyOnlyWhereItApplies) {
  // The keep parameter is expected for RevertSP on Opal 2 and Pyrite 2, where a Keep of 0 is sent
  // as an explicit 0 and not left out. In the last three cases Keep is 1 and the parameter list
  // still stays empty.
  const RevertCase Cases[] = {
      {"RevertSP on Opal 2", kFeatureOpalV2, kThisSpUid, kRevertSpUid, 1,
       Concat({kThisSpRevertSp, kKeepParameter, kEnd})},
      {"RevertSP on Pyrite 2", kFeaturePyriteV2, kThisSpUid, kRevertSpUid, 1,
       Concat({kThisSpRevertSp, kKeepParameter, kEnd})},
      {"RevertSP on Opal 2, key not kept", kFeatureOpalV2, kThisSpUid, kRevertSpUid, 0,
       Concat({kThisSpRevertSp, {0xF2, 0x83, 0x06, 0x00, 0x00, 0x00, 0xF3}, kEnd})},
      {"RevertSP on Opalite", kFeatureOpalite, kThisSpUid, kRevertSpUid, 1, Concat({kThisSpRevertSp, kEnd})},
      {"RevertSP on Pyrite 1", kFeaturePyriteV1, kThisSpUid, kRevertSpUid, 1, Concat({kThisSpRevertSp, kEnd})},
      {"Revert on the Admin SP", kFeatureOpalV2, kAdminSpUid, kRevertUid, 1,
       Concat({{0xF8, 0xA8, 0x00, 0x00, 0x02, 0x05, 0x00, 0x00, 0x00, 0x01, 0xA8, 0x00, 0x00, 0x00, 0x06, 0x00, 0x00,
                0x02, 0x02, 0xF0},
               kEnd})},
  };
  for (const RevertCase &C : Cases) {
    SCOPED_TRACE(C.Label);
    UseBuffer(512);
    Context.SscFeatureCode = C.Feature;
    ASSERT_EQ(BuildRevertCall(&Context, &Session, Buffer, Size, C.Invoking, C.Method, C.Keep), EFI_SUCCESS);
    EXPECT_BYTES(FinishedPayload(), C.Expected);
  }
}

TEST_F(MethodCallsTest, BuildRevertCall_RevertSpOnOpal2_ThirtyFourBytesTwoPad) {
  ASSERT_EQ(BuildRevertCall(&Context, &Session, Buffer, Size, kThisSpUid, kRevertSpUid, 1), EFI_SUCCESS);
  EXPECT_EQ(SubPacketLength(), 34u);
  EXPECT_BYTES(Pad(), Bytes({0x00, 0x00}));
}

TEST_F(MethodCallsTest, BuildRevertCall_NoContext_DeviceErrorNothingWritten) {
  const Bytes Before = Snapshot();
  EXPECT_EQ(BuildRevertCall(nullptr, &Session, Buffer, Size, kThisSpUid, kRevertSpUid, 1), EFI_DEVICE_ERROR);
  EXPECT_TRUE(Snapshot() == Before);
}

TEST_F(MethodCallsTest, Builders_BufferTooSmallForTheCall_FailWithoutWritingPastIt) {
  // Each call is longer than 80 bytes: some append or the trailer is refused.
  const uint8_t One = 1;
  GetRequest Request = {};
  PrepareColumnGet(&Request, 3, 3);
  // The headers take 56 bytes and leave 24, while with their pad Get needs 40, Set 36 and the ACE
  // call 80. The buffer is renewed before each build, so a damaged guard points to the builder
  // just run.
  UseBuffer(80);
  EXPECT_EQ(BuildGet(&Context, Buffer, Size, &Session, kCPinMsidUid, &Request), EFI_BUFFER_TOO_SMALL);
  EXPECT_TRUE(GuardIntact());
  UseBuffer(80);
  const SetValue ReadLocked = {7, "", &One, 1, kSetValueInteger};
  EXPECT_EQ(BuildSet(&Context, &Session, Buffer, Size, kLockingGlobalRangeUid, &ReadLocked, 1), EFI_BUFFER_TOO_SMALL);
  EXPECT_TRUE(GuardIntact());
  UseBuffer(80);
  EXPECT_EQ(BuildAceBooleanExprSet(&Context, &Session, Buffer, Size, kAceLockingGlobalRangeSetWrLockedUid, kUser1Uid,
                                   kUser2Uid),
            EFI_BUFFER_TOO_SMALL);
  EXPECT_TRUE(GuardIntact());
  UseBuffer(88);  // RevertSP needs 56 + 34 + 2
  EXPECT_EQ(BuildRevertCall(&Context, &Session, Buffer, Size, kThisSpUid, kRevertSpUid, 1), EFI_BUFFER_TOO_SMALL);
  EXPECT_TRUE(GuardIntact());
  // Exactly 56 + 34 + 2 bytes suffice, so the refusal at 88 comes from the size and not from the
  // arguments.
  UseBuffer(92);
  EXPECT_EQ(BuildRevertCall(&Context, &Session, Buffer, Size, kThisSpUid, kRevertSpUid, 1), EFI_SUCCESS);
}

}  // namespace
