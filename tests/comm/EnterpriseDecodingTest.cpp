// The readers of an Enterprise drive's answers: a Get result whose columns
// are named by text one list deeper, and the Authenticate result. Hand-typed
// streams, each good form beside its corrupted variants.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "comm/ResponseDecoding.h"
#include "records/DriveContext.h"
#include "records/SessionRecords.h"
#include "tests/support/TokenBytes.h"

namespace {

using testsupport::Bytes;
using testsupport::Concat;
using testsupport::Response;
using testsupport::TextAtom;

// Closes the three lists that an Enterprise result opens; then F9 ends the data and the list of
// three zeros reports success.
const Bytes kTail = {0xF1, 0xF1, 0xF1, 0xF9, 0xF0, 0x00, 0x00, 0x00, 0xF1};

// The answer to the global-range query: four named booleans.
const Bytes kGlobalRange = Concat({{0xF0, 0xF0, 0xF0},
                                   {0xF2}, TextAtom("ReadLockEnabled"), {0x01, 0xF3},
                                   {0xF2}, TextAtom("WriteLockEnabled"), {0x01, 0xF3},
                                   {0xF2}, TextAtom("ReadLocked"), {0x00, 0xF3},
                                   {0xF2}, TextAtom("WriteLocked"), {0x81, 0x07, 0xF3}, kTail});
// The name ends after 8 payload bytes (three F0, F2 and a four-byte name atom) and the value atom
// after 17, so the declared lengths 5, 8 and 12 below cut inside the name, right after it and
// inside the value.
const Bytes kPin = Concat({{0xF0, 0xF0, 0xF0, 0xF2}, TextAtom("PIN"), TextAtom("ABCDEFGH"), {0xF3}, kTail});

struct NamedCase {
  const char *Name;
  Bytes Payload;
  int64_t DeclaredLength;
  const char *Column;
  uint32_t Size;
  EFI_STATUS Status;
  // The value's length on success and on EFI_BUFFER_TOO_SMALL, so that a caller can learn the room
  // it needs; on EFI_DEVICE_ERROR the Size that was passed in.
  uint32_t SizeAfter;
  // Empty in the refused rows, where no output byte is compared.
  Bytes Delivered;
};

// A name must match in full: neither PI nor PINS finds PIN. An element before the wanted one is
// stepped over only if it is a name, one atom as its value and F3, so a list value or a missing F3
// ends the search with an error. A skipped name of 130 bytes is no error. WriteLocked is stored as
// 81 07 and comes back as 07: the reader does not reduce it to 0 or 1.
const NamedCase kNamedCases[] = {
    {"FirstColumn", kGlobalRange, -1, "ReadLockEnabled", 1, EFI_SUCCESS, 1, {0x01}},
    {"StepsOverThreeElements", kGlobalRange, -1, "WriteLocked", 1, EFI_SUCCESS, 1, {0x07}},
    {"ThirdColumn", kGlobalRange, -1, "ReadLocked", 1, EFI_SUCCESS, 1, {0x00}},
    {"PinBytesAsStored", kPin, -1, "PIN", 32, EFI_SUCCESS, 8, {'A', 'B', 'C', 'D', 'E', 'F', 'G', 'H'}},
    {"PinTooSmall", kPin, -1, "PIN", 4, EFI_BUFFER_TOO_SMALL, 8, {}},
    {"PrefixIsNoMatch", kPin, -1, "PI", 32, EFI_DEVICE_ERROR, 32, {}},
    {"LongerIsNoMatch", kPin, -1, "PINS", 32, EFI_DEVICE_ERROR, 32, {}},
    {"ColumnAbsent", kGlobalRange, -1, "LockOnReset", 1, EFI_DEVICE_ERROR, 1, {}},
    // The other SSCs' shape: two lists and a numbered column.
    {"OneListTooFew", Concat({{0xF0, 0xF0, 0xF2}, TextAtom("PIN"), {0x05, 0xF3}, kTail}), -1, "PIN", 4,
     EFI_DEVICE_ERROR, 4, {}},
    {"NumberedColumn", Concat({{0xF0, 0xF0, 0xF0, 0xF2, 0x03, 0x05, 0xF3}, kTail}), -1, "PIN", 4, EFI_DEVICE_ERROR, 4,
     {}},
    {"ValueBeforeWantedIsAList",
     Concat({{0xF0, 0xF0, 0xF0, 0xF2}, TextAtom("LockOnReset"), {0xF0, 0x00, 0xF1, 0xF3, 0xF2}, TextAtom("PIN"),
             {0x05, 0xF3}, kTail}),
     -1, "PIN", 4, EFI_DEVICE_ERROR, 4, {}},
    {"EndNameMissing",
     Concat({{0xF0, 0xF0, 0xF0, 0xF2}, TextAtom("ReadLocked"), {0x00, 0xF2}, TextAtom("PIN"), {0x05, 0xF3}, kTail}),
     -1, "PIN", 4, EFI_DEVICE_ERROR, 4, {}},
    {"NameLongerThan129Stepped",
     Concat({{0xF0, 0xF0, 0xF0, 0xF2, 0xD0, 130}, Bytes(130, 'n'), {0x01, 0xF3, 0xF2}, TextAtom("PIN"), {0x09, 0xF3},
             kTail}),
     -1, "PIN", 4, EFI_SUCCESS, 1, {0x09}},
    {"NameCutBySubPacketLength", kPin, 5, "PIN", 32, EFI_DEVICE_ERROR, 32, {}},
    // The name is the last byte inside the SubPacket: no value to read.
    {"ValueMissingAfterName", kPin, 8, "PIN", 32, EFI_DEVICE_ERROR, 32, {}},
    {"ValueCutBySubPacketLength", kPin, 12, "PIN", 32, EFI_DEVICE_ERROR, 32, {}},
    {"SubPacketLengthPastBuffer", kPin, 457, "PIN", 32, EFI_DEVICE_ERROR, 32, {}},
};

class EnterpriseGetTable : public ::testing::TestWithParam<NamedCase> {};

TEST_P(EnterpriseGetTable, ExtractGetValue_ByColumnName) {
  const NamedCase &Case = GetParam();
  Bytes Buffer = Response(Case.Payload, Case.DeclaredLength);
  DriveContext Context{};
  // This feature code makes the reader look for StartColumnName; with a zeroed context it goes by
  // the number in StartColumn.
  Context.SscFeatureCode = kFeatureEnterprise;
  GetRequest Request{};
  Request.StartColumn = 3;  // never read on such a drive
  // Request starts zeroed and the copy stops one byte short, so the name stays terminated even at
  // full length.
  std::strncpy(Request.StartColumnName, Case.Column, sizeof(Request.StartColumnName) - 1);
  Bytes Output(64, 0xAA);
  uint32_t Size = Case.Size;
  EXPECT_EQ(ExtractGetValue(&Context, Buffer.data(), Buffer.size(), &Request, &Size, Output.data()), Case.Status);
  EXPECT_EQ(Size, Case.SizeAfter);
  EXPECT_EQ(Bytes(Output.begin(), Output.begin() + Case.Delivered.size()), Case.Delivered);
}

// GoogleTest makes the row's name part of the test name, so it must be unique and hold only
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(NamedColumns, EnterpriseGetTable, ::testing::ValuesIn(kNamedCases),
                         [](const ::testing::TestParamInfo<NamedCase> &Info) { return std::string(Info.param.Name); });

// A name that ends the SubPacket (and the buffer): the value's first byte is
// not read. The buffer is exactly the ComPacket, so a read past it is caught
// under the sanitizers.
TEST(EnterpriseGet, NameEndingTheBuffer_DeviceErrorWithoutReadingPastIt) {
  Bytes Payload = Concat({{0xF0, 0xF0, 0xF0, 0xF2}, TextAtom("PIN")});
  Bytes Full = Response(Payload);
  // The copy holds just the 56 header bytes and the 8 payload bytes, so the first byte after the
  // name lies outside the allocation.
  std::vector<uint8_t> Exact(Full.begin(), Full.begin() + 56 + Payload.size());
  DriveContext Context{};
  Context.SscFeatureCode = kFeatureEnterprise;
  GetRequest Request{};
  std::strncpy(Request.StartColumnName, "PIN", sizeof(Request.StartColumnName) - 1);
  uint8_t Output[32];
  uint32_t Size = sizeof(Output);
  EXPECT_EQ(ExtractGetValue(&Context, Exact.data(), Exact.size(), &Request, &Size, Output), EFI_DEVICE_ERROR);
}

struct AuthenticateCase {
  const char *Name;
  Bytes Payload;
  int64_t DeclaredLength;
  // An answer other than true is still EFI_SUCCESS with Granted false; the error is for an answer
  // without its opening list or with a length that cuts it or overruns the buffer.
  EFI_STATUS Status;
  bool Granted;
};

const Bytes kStatusOk = {0xF9, 0xF0, 0x00, 0x00, 0x00, 0xF1};

// Only an integer atom of value 1 grants, in each width tried: 01, 81 01 and 82 00 01. 257 is
// stored as 01 01, so a look at the low byte alone would take it for true, and A1 01 is a byte
// sequence, not a number. A second 01 in the place of F1 is merely no grant, while a length of 2,
// which ends the SubPacket before F1, is an error.
const AuthenticateCase kAuthenticateCases[] = {
    {"True", Concat({{0xF0, 0x01, 0xF1}, kStatusOk}), -1, EFI_SUCCESS, true},
    {"TrueAsShortAtom", Concat({{0xF0, 0x81, 0x01, 0xF1}, kStatusOk}), -1, EFI_SUCCESS, true},
    {"TrueAsTwoByteAtom", Concat({{0xF0, 0x82, 0x00, 0x01, 0xF1}, kStatusOk}), -1, EFI_SUCCESS, true},
    {"False", Concat({{0xF0, 0x00, 0xF1}, kStatusOk}), -1, EFI_SUCCESS, false},
    {"Two", Concat({{0xF0, 0x02, 0xF1}, kStatusOk}), -1, EFI_SUCCESS, false},
    {"TwoFiftySeven", Concat({{0xF0, 0x82, 0x01, 0x01, 0xF1}, kStatusOk}), -1, EFI_SUCCESS, false},
    {"ByteSequenceOne", Concat({{0xF0, 0xA1, 0x01, 0xF1}, kStatusOk}), -1, EFI_SUCCESS, false},
    {"NoResult", Concat({{0xF0, 0xF1}, kStatusOk}), -1, EFI_SUCCESS, false},
    {"ListNotClosed", Concat({{0xF0, 0x01, 0x01, 0xF1}, kStatusOk}), -1, EFI_SUCCESS, false},
    {"CloseCutBySubPacketLength", Concat({{0xF0, 0x01, 0xF1}, kStatusOk}), 2, EFI_DEVICE_ERROR, false},
    {"NoList", Concat({{0x01}, kStatusOk}), -1, EFI_DEVICE_ERROR, false},
    {"SubPacketLengthPastBuffer", Concat({{0xF0, 0x01, 0xF1}, kStatusOk}), 457, EFI_DEVICE_ERROR, false},
};

class AuthenticateResultTable : public ::testing::TestWithParam<AuthenticateCase> {};

TEST_P(AuthenticateResultTable, ReadAuthenticateResult_OnlyTheIntegerOneIsTrue) {
  const AuthenticateCase &Case = GetParam();
  Bytes Buffer = Response(Case.Payload, Case.DeclaredLength);
  // Starts as TRUE so that the reader has to clear it in each row that expects no grant, the
  // failing ones included.
  BOOLEAN Granted = TRUE;
  EXPECT_EQ(ReadAuthenticateResult(Buffer.data(), Buffer.size(), &Granted), Case.Status);
  EXPECT_EQ(Granted != FALSE, Case.Granted);
}

INSTANTIATE_TEST_SUITE_P(Answers, AuthenticateResultTable, ::testing::ValuesIn(kAuthenticateCases),
                         [](const ::testing::TestParamInfo<AuthenticateCase> &Info) {
                           return std::string(Info.param.Name);
                         });

}  // namespace
