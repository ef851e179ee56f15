// The builders on an Enterprise drive: names by text, the Enterprise method
// UIDs, the Set of Where and one row, Authenticate. Every payload is typed
// out by hand from the token grammar.
#include <cstring>
#include <functional>

#include "tcg/Columns.h"
#include "tcg/MethodCalls.h"
#include "tcg/SessionManagerCalls.h"
#include "tests/tcg/ComBufferFixture.h"

namespace {

using testsupport::Bytes;
using testsupport::Concat;
using testsupport::TextAtom;

const Bytes kStatusList = {0xF0, 0x00, 0x00, 0x00, 0xF1};
// These constants are whole atoms, not bare UIDs: 0xA8 announces 8 bytes, sent most significant
// first. The Enterprise Get and Set end in 06 and 07 where Opal's end in 16 and 17, so a builder
// that picks the wrong method fails here on one byte.
const Bytes kEGet = {0xA8, 0x00, 0x00, 0x00, 0x06, 0x00, 0x00, 0x00, 0x06};
const Bytes kESet = {0xA8, 0x00, 0x00, 0x00, 0x06, 0x00, 0x00, 0x00, 0x07};
const Bytes kEAuthenticate = {0xA8, 0x00, 0x00, 0x00, 0x06, 0x00, 0x00, 0x00, 0x0C};
const Bytes kThisSp = {0xA8, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01};
const Bytes kCPinMsid = {0xA8, 0x00, 0x00, 0x00, 0x0B, 0x00, 0x00, 0x84, 0x02};
const Bytes kGlobalRange = {0xA8, 0x00, 0x00, 0x08, 0x02, 0x00, 0x00, 0x00, 0x01};
const Bytes kBandMaster0 = {0xA8, 0x00, 0x00, 0x00, 0x09, 0x00, 0x00, 0x80, 0x01};
const Bytes kCPinBandMaster0 = {0xA8, 0x00, 0x00, 0x00, 0x0B, 0x00, 0x00, 0x80, 0x01};

// The Enterprise feature code is what makes the builders write names as text. GoogleTest
// constructs a new fixture for each test, so a test may change Context, Session or the buffer
// without affecting the next.
class EnterpriseFormsTest : public testsupport::ComBufferFixture {
 protected:
  EnterpriseFormsTest() {
    Context.BaseComId = 0x07FE;
    Context.SscFeatureCode = kFeatureEnterprise;
    Session.TperSessionNumber = 0x1001;
    Session.HostSessionNumber = 0x0001;
  }
};

TEST_F(EnterpriseFormsTest, Names_AreTheTextsAByteAtATime) {
  // The names spelt out byte by byte, so that a typo in a name the tests
  // build with TextAtom() shows here.
  EXPECT_BYTES(TextAtom("Challenge"), Bytes({0xA9, 'C', 'h', 'a', 'l', 'l', 'e', 'n', 'g', 'e'}));
  EXPECT_BYTES(TextAtom("HostSigningAuthority"), Bytes({0xD0, 0x14, 'H', 'o', 's', 't', 'S', 'i', 'g', 'n', 'i',
                                                        'n', 'g', 'A', 'u', 't', 'h', 'o', 'r', 'i', 't', 'y'}));
  // Sixteen characters is the shortest text that needs the medium header 0xD0; ReadLockEnabled,
  // with 15, still fits the short one as 0xAF.
  EXPECT_BYTES(TextAtom("WriteLockEnabled"), Bytes({0xD0, 0x10, 'W', 'r', 'i', 't', 'e', 'L', 'o', 'c', 'k', 'E',
                                                    'n', 'a', 'b', 'l', 'e', 'd'}));
}

TEST_F(EnterpriseFormsTest, BuildStartSession_NamesParameters035ByText) {
  const UINT8 Credential[] = {'a', 'b', 'c'};
  const UINT64 Timeout = 30;
  // Drops the constructor's session numbers, since StartSession goes to the session manager before
  // a session exists.
  Session = {};
  Session.InvokingUid = kSmUid;
  Session.MethodUid = kStartSessionUid;
  Session.HostSessionID = 1;
  Session.SPID = kEnterpriseLockingSpUid;
  Session.Write = 1;
  Session.HostChallenge = Credential;
  Session.HostChallengeLength = sizeof(Credential);
  Session.HostSigningAuthority = kBandMaster0Uid;
  // Passed by pointer so that null can mean no timeout. The 30 goes out as a full 8-byte integer
  // atom, 0x88 up to 0x1E, although it would fit a one-byte tiny atom.
  Session.SessionTimeout = &Timeout;
  ASSERT_EQ(BuildStartSession(&Context, Buffer, Size, &Session), EFI_SUCCESS);
  EXPECT_BYTES(FinishedPayload(),
               Concat({{0xF8, 0xA8, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xA8, 0, 0, 0, 0, 0, 0, 0xFF, 0x02, 0xF0, 0x01},
                       {0xA8, 0x00, 0x00, 0x02, 0x05, 0x00, 0x01, 0x00, 0x01, 0x01},
                       {0xF2}, TextAtom("Challenge"), {0xA3, 'c', 'b', 'a', 0xF3},
                       {0xF2}, TextAtom("HostSigningAuthority"), kBandMaster0, {0xF3},
                       {0xF2}, TextAtom("SessionTimeout"), {0x88, 0, 0, 0, 0, 0, 0, 0, 0x1E, 0xF3},
                       {0xF1, 0xF9}, kStatusList}));

  // Without optional parameters the call is the other SSCs' one.
  Session.HostChallenge = nullptr;
  // A zero authority UID marks the parameter as absent, as null does for the other two.
  // HostChallengeLength is still 3, so the null pointer alone drops the challenge. What remains is
  // 20 bytes up to the open list, 11 for session ID, SP and Write, 2 to close and 5 of status
  // list: 38.
  Session.HostSigningAuthority = {};
  Session.SessionTimeout = nullptr;
  UseBuffer(512);
  ASSERT_EQ(BuildStartSession(&Context, Buffer, Size, &Session), EFI_SUCCESS);
  EXPECT_EQ(SubPacketLength(), 38u);
}

TEST_F(EnterpriseFormsTest, BuildGet_MsidPinByName_GoldenMessage) {
  GetRequest Request = {};
  PrepareColumnGet(&Request, kPinColumn, kPinColumn);
  NameColumns(&Request, "PIN", "PIN");
  ASSERT_EQ(BuildGet(&Context, Buffer, Size, &Session, kCPinMsidUid, &Request), EFI_SUCCESS);
  Bytes Payload = Concat({{0xF8}, kCPinMsid, kEGet, {0xF0, 0xF0},
                          {0xF2}, TextAtom("startColumn"), TextAtom("PIN"), {0xF3},
                          {0xF2}, TextAtom("endColumn"), TextAtom("PIN"), {0xF3},
                          {0xF1, 0xF1, 0xF9}, kStatusList});
  EXPECT_BYTES(FinishedPayload(), Payload);
  // 21 bytes open the call and its cellblock, 18 hold startColumn, 16 endColumn, 3 close and 5 are
  // the status list. The SubPacket length leaves out the pad byte; the two outer lengths count it,
  // plus 12 bytes of SubPacket header and, for the ComPacket, 24 of Packet header.
  EXPECT_EQ(SubPacketLength(), 63u);
  EXPECT_BYTES(Pad(), Bytes({0x00}));
  EXPECT_EQ(PacketLength(), 12u + 64u);
  EXPECT_EQ(ComPacketLength(), 24u + 12u + 64u);
}

TEST_F(EnterpriseFormsTest, BuildGet_TableAndNamedRows) {
  GetRequest Request = {};
  Request.Table = kLockingGlobalRangeUid;
  Request.RowIsUid = 0;
  std::memcpy(Request.StartRowName, "Band1", 6);
  std::memcpy(Request.EndRowName, "Band2", 6);
  // Neither this 5 nor the EndColumn left at 0 shows in the expected payload, which has the names
  // alone. The copy lengths below include the NUL: 16 for 15 characters.
  Request.StartColumn = 5;
  std::memcpy(Request.StartColumnName, "ReadLockEnabled", 16);
  std::memcpy(Request.EndColumnName, "WriteLocked", 12);
  ASSERT_EQ(BuildGet(&Context, Buffer, Size, &Session, kLockingGlobalRangeUid, &Request), EFI_SUCCESS);
  EXPECT_BYTES(FinishedPayload(),
               Concat({{0xF8}, kGlobalRange, kEGet, {0xF0, 0xF0},
                       {0xF2}, TextAtom("Table"), kGlobalRange, {0xF3},
                       {0xF2}, TextAtom("startRow"), TextAtom("Band1"), {0xF3},
                       {0xF2}, TextAtom("endRow"), TextAtom("Band2"), {0xF3},
                       {0xF2}, TextAtom("startColumn"), TextAtom("ReadLockEnabled"), {0xF3},
                       {0xF2}, TextAtom("endColumn"), TextAtom("WriteLocked"), {0xF3},
                       {0xF1, 0xF1, 0xF9}, kStatusList}));
}

TEST_F(EnterpriseFormsTest, BuildGet_NameFieldWithoutNul_ReadNoFurtherThanTheField) {
  GetRequest Request = {};
  PrepareColumnGet(&Request, 3, 3);
  std::memset(Request.StartColumnName, 'x', sizeof(Request.StartColumnName));  // no NUL inside
  ASSERT_EQ(BuildGet(&Context, Buffer, Size, &Session, kCPinMsidUid, &Request), EFI_SUCCESS);
  // The atom covers the whole field: 33 is decimal, 0x21 on the wire. A builder that ran on in
  // search of a NUL would send a longer atom. The end name, left empty, still goes out, as the
  // zero-length atom 0xA0.
  Bytes Name = {0xD0, 33};
  Name.insert(Name.end(), 33, 'x');
  EXPECT_BYTES(FinishedPayload(), Concat({{0xF8}, kCPinMsid, kEGet, {0xF0, 0xF0},
                                          {0xF2}, TextAtom("startColumn"), Name, {0xF3},
                                          {0xF2}, TextAtom("endColumn"), {0xA0, 0xF3},
                                          {0xF1, 0xF1, 0xF9}, kStatusList}));
}

// An Enterprise Set takes an empty Where list, F0 F1, and then a list of values holding one row.
// With the parameter list around them this gives F0 F0 F1 F0 F0 after the method, and three F1 to
// close row, values and parameters.
TEST_F(EnterpriseFormsTest, BuildSet_GlobalRangeLockingAsOneSetOfFiveValues) {
  const UINT8 One = 1;
  const UINT8 PowerCycle = 0;
  // The numbers 5 to 9 stay off the wire. LockOnReset is a list even for its single value, so 0
  // becomes F0 00 F1.
  const SetValue Locking[] = {{5, "ReadLockEnabled", &One, 1, kSetValueInteger},
                              {6, "WriteLockEnabled", &One, 1, kSetValueInteger},
                              {7, "ReadLocked", &One, 1, kSetValueInteger},
                              {8, "WriteLocked", &One, 1, kSetValueInteger},
                              {9, "LockOnReset", &PowerCycle, 1, kSetValueByteList}};
  ASSERT_EQ(BuildSet(&Context, &Session, Buffer, Size, kLockingGlobalRangeUid, Locking, 5), EFI_SUCCESS);
  EXPECT_BYTES(FinishedPayload(),
               Concat({{0xF8}, kGlobalRange, kESet, {0xF0, 0xF0, 0xF1, 0xF0, 0xF0},
                       {0xF2, 0xAF, 'R', 'e', 'a', 'd', 'L', 'o', 'c', 'k', 'E', 'n', 'a', 'b', 'l', 'e', 'd', 0x01, 0xF3},
                       {0xF2}, TextAtom("WriteLockEnabled"), {0x01, 0xF3},
                       {0xF2, 0xAA, 'R', 'e', 'a', 'd', 'L', 'o', 'c', 'k', 'e', 'd', 0x01, 0xF3},
                       {0xF2, 0xAB, 'W', 'r', 'i', 't', 'e', 'L', 'o', 'c', 'k', 'e', 'd', 0x01, 0xF3},
                       {0xF2, 0xAB, 'L', 'o', 'c', 'k', 'O', 'n', 'R', 'e', 's', 'e', 't', 0xF0, 0x00, 0xF1, 0xF3},
                       {0xF1, 0xF1, 0xF1, 0xF9}, kStatusList}));
}

TEST_F(EnterpriseFormsTest, BuildSet_PinOfBandMaster0_ReversedUnderItsName) {
  // The array has 5 bytes with its NUL; the length 4 below keeps the NUL out, which reversal would
  // otherwise put first.
  const char Password[] = "pw12";
  const SetValue Pin = {kPinColumn, "PIN", Password, 4, kSetValueReversedBytes};
  ASSERT_EQ(BuildSet(&Context, &Session, Buffer, Size, kCPinBandMaster0Uid, &Pin, 1), EFI_SUCCESS);
  EXPECT_BYTES(FinishedPayload(), Concat({{0xF8}, kCPinBandMaster0, kESet, {0xF0, 0xF0, 0xF1, 0xF0, 0xF0, 0xF2},
                                          TextAtom("PIN"), {0xA4, '2', '1', 'w', 'p', 0xF3, 0xF1, 0xF1, 0xF1, 0xF9},
                                          kStatusList}));
}

TEST_F(EnterpriseFormsTest, BuildSet_WithoutColumnName_InvalidParameterAndNothingWritten) {
  const UINT8 Zero = 0;
  // Includes the guard region. The unnamed column is the second of two, so the names have to be
  // checked before the first token is written; finding the gap on the way would leave half a call
  // behind.
  Bytes Before(Storage.begin(), Storage.end());
  const SetValue Unnamed[] = {{7, "ReadLocked", &Zero, 1, kSetValueInteger}, {8, nullptr, &Zero, 1, kSetValueInteger}};
  EXPECT_EQ(BuildSet(&Context, &Session, Buffer, Size, kLockingGlobalRangeUid, Unnamed, 2), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Bytes(Storage.begin(), Storage.end()), Before);
}

TEST_F(EnterpriseFormsTest, BuildAuthenticate_ChallengeNamedByTextHereAndByNumberElsewhere) {
  const UINT8 Credential[] = {'x', 'y', 'z'};
  // The caller chooses the method UID, while the feature code in Context decides how Challenge is
  // named. The two have to be switched together, as the second half does.
  ASSERT_EQ(BuildAuthenticate(&Context, &Session, Buffer, Size, kEnterpriseAuthenticateUid, kBandMaster0Uid,
                              Credential, 3),
            EFI_SUCCESS);
  Bytes Payload = Concat({{0xF8}, kThisSp, kEAuthenticate, {0xF0}, kBandMaster0, {0xF2}, TextAtom("Challenge"),
                          {0xA3, 'z', 'y', 'x', 0xF3, 0xF1, 0xF9}, kStatusList});
  EXPECT_BYTES(FinishedPayload(), Payload);
  EXPECT_EQ(SubPacketLength(), 52u);
  EXPECT_EQ(ReadBe32(Buffer + 20), 0x1001u);  // inside the session

  Context.SscFeatureCode = kFeatureOpalV2;
  UseBuffer(512);
  ASSERT_EQ(BuildAuthenticate(&Context, &Session, Buffer, Size, kAuthenticateUid, kAdmin1Uid, Credential, 3),
            EFI_SUCCESS);
  EXPECT_BYTES(FinishedPayload(),
               Concat({{0xF8}, kThisSp, {0xA8, 0, 0, 0, 0x06, 0, 0, 0, 0x1C, 0xF0},
                       {0xA8, 0x00, 0x00, 0x00, 0x09, 0x00, 0x01, 0x00, 0x01},
                       {0xF2, 0x00, 0xA3, 'z', 'y', 'x', 0xF3, 0xF1, 0xF9}, kStatusList}));
}

TEST_F(EnterpriseFormsTest, BuildRevertCallAndAceSet_TakeNoParameterAndTheEnterpriseSet) {
  // The final 1 asks to keep the global range key, yet the parameter list stays empty on
  // Enterprise.
  ASSERT_EQ(BuildRevertCall(&Context, &Session, Buffer, Size, kThisSpUid, kRevertSpUid, 1), EFI_SUCCESS);
  EXPECT_BYTES(FinishedPayload(), Concat({{0xF8}, kThisSp, {0xA8, 0, 0, 0, 0x06, 0, 0, 0, 0x11},
                                          {0xF0, 0xF1, 0xF9}, kStatusList}));
  UseBuffer(512);
  ASSERT_EQ(BuildAceBooleanExprSet(&Context, &Session, Buffer, Size, kAceLockingGlobalRangeSetRdLockedUid, kUser1Uid,
                                   kUser2Uid),
            EFI_SUCCESS);
  Bytes Payload = FinishedPayload();
  // Keeps the iterators below in range. Byte 0 is the call token and bytes 1 to 9 the ACE's UID
  // atom, so the method atom lies at 10 to 18.
  ASSERT_GE(Payload.size(), 19u);
  EXPECT_BYTES(Bytes(Payload.begin() + 10, Payload.begin() + 19), kESet);
  EXPECT_EQ(SubPacketLength(), 77u);
}

// Every form fails whole in a buffer one byte too small: nothing is written
// past the buffer, and the call is not finished.
TEST_F(EnterpriseFormsTest, EveryForm_OneByteTooSmall_BufferTooSmallAndGuardIntact) {
  const UINT8 Credential[] = {'x', 'y', 'z'};
  const UINT8 One = 1;
  GetRequest Request = {};
  PrepareColumnGet(&Request, 3, 3);
  NameColumns(&Request, "PIN", "PIN");
  struct Form {
    const char *Name;
    // Get is 63 bytes padded to 64, Set 47 padded to 48, Authenticate 52 without pad. One byte
    // less thus costs the first two only a pad byte, and that must be refused as well.
    UINT64 Needed;  // 56 header bytes, the padded payload
    std::function<EFI_STATUS()> Build;
  };
  // The lambdas capture by reference and read Buffer and Size when called, so each Build works on
  // the buffer of the latest UseBuffer.
  const Form Forms[] = {
      {"Get", 56 + 64, [&] { return BuildGet(&Context, Buffer, Size, &Session, kCPinMsidUid, &Request); }},
      {"Set", 56 + 48,
       [&] {
         const SetValue ReadLocked = {7, "ReadLocked", &One, 1, kSetValueInteger};
         return BuildSet(&Context, &Session, Buffer, Size, kLockingGlobalRangeUid, &ReadLocked, 1);
       }},
      {"Authenticate", 56 + 52,
       [&] {
         return BuildAuthenticate(&Context, &Session, Buffer, Size, kEnterpriseAuthenticateUid, kBandMaster0Uid,
                                  Credential, 3);
       }},
  };
  for (const Form &F : Forms) {
    SCOPED_TRACE(F.Name);
    UseBuffer(F.Needed);
    // Success at exactly Needed bytes proves the figure, so the refusal below is known to come
    // from the one missing byte.
    ASSERT_EQ(F.Build(), EFI_SUCCESS);
    UseBuffer(F.Needed - 1);
    EXPECT_EQ(F.Build(), EFI_BUFFER_TOO_SMALL);
    EXPECT_TRUE(GuardIntact());
  }
}

}  // namespace
