// Golden tables for the response readers: hand-typed token streams, each
// good form beside its corrupted variants.
#include "comm/ResponseDecoding.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "records/DriveContext.h"
#include "records/SessionRecords.h"
#include "sim/HexText.h"
#include "sim/SimFirmware.h"
#include "tests/support/TokenBytes.h"

namespace {

using testsupport::Bytes;
using testsupport::Concat;
using testsupport::Response;

using sim::Hex;

// ---------------------------------------------------------------- DecodeAtom

enum class Tail { Zeroed, Untouched };

struct AtomCase {
  const char *Name;
  Bytes Input;
  long Available;  // -1: the whole input
  uint32_t Capacity;
  // False passes a null destination to ask for the length alone. A short atom answers this; a tiny
  // atom is refused with EFI_DEVICE_ERROR.
  bool WithDestination;
  EFI_STATUS Status;
  // Length of the content without the header. It is reported with EFI_BUFFER_TOO_SMALL too, and is
  // 0 for a malformed atom or a control token.
  uint32_t Length;
  // 0 for a tiny atom, 1 for a short, 2 for a medium and 4 for a long one, so HeaderSize plus
  // Length spans the whole atom and leads to the next token.
  uint8_t HeaderSize;
  // Raised to the needed length when the room is too small (16 becomes 32) and filled in by a size
  // query (0 becomes 8). A success with a destination leaves it alone, even when the value is
  // shorter.
  uint32_t CapacityAfter;
  Bytes Delivered;  // leading destination bytes on success
  Tail Rest;        // destination bytes after Delivered, up to Capacity
};

Bytes Sequence(uint8_t First, size_t Count) {
  Bytes Out;
  for (size_t I = 0; I < Count; I++) Out.push_back((uint8_t)(First + I));
  return Out;
}

// Bytes 0x40 to 0x5F, all different, so a reversed or shifted copy shows.
const Bytes kThirtyTwo = Sequence(0x40, 32);

// Integers in short and medium atoms are stored high byte first and delivered low byte first: 82
// 01 00 is 256 and arrives as 00 01 00 00. Byte sequences keep their order, and so does the long
// integer. Bytes after the value are zeroed up to Capacity, except for a tiny atom, which writes
// its single byte only. 0x41 gives 1 because bit 0x40 is the sign flag and the low six bits are
// the value. An atom without content, such as A0, is refused like a control token.
const AtomCase kAtomCases[] = {
    {"ShortInteger", {0x82, 0x01, 0x00}, -1, 4, true, EFI_SUCCESS, 2, 1, 4, {0x00, 0x01, 0x00, 0x00}, Tail::Zeroed},
    {"ShortBytes", {0xA2, 0x01, 0x00}, -1, 4, true, EFI_SUCCESS, 2, 1, 4, {0x01, 0x00}, Tail::Zeroed},
    {"TinySignBitDropped", {0x41}, -1, 4, true, EFI_SUCCESS, 1, 0, 4, {0x01}, Tail::Untouched},
    {"TinyCapacityZero", {0x05}, -1, 0, true, EFI_BUFFER_TOO_SMALL, 1, 0, 1, {}, Tail::Untouched},
    {"TinySizeQuery", {0x05}, -1, 4, false, EFI_DEVICE_ERROR, 1, 0, 4, {}, Tail::Untouched},
    {"MediumBytesInto256", Concat({{0xD0, 0x20}, kThirtyTwo}), -1, 256, true, EFI_SUCCESS, 32, 2, 256, kThirtyTwo,
     Tail::Zeroed},
    {"MediumBytesInto16", Concat({{0xD0, 0x20}, kThirtyTwo}), -1, 16, true, EFI_BUFFER_TOO_SMALL, 32, 2, 32, {},
     Tail::Untouched},
    {"MediumInteger", {0xC0, 0x03, 0x01, 0x02, 0x03}, -1, 4, true, EFI_SUCCESS, 3, 2, 4, {0x03, 0x02, 0x01, 0x00},
     Tail::Zeroed},
    {"LongIntegerAsStored", {0xE0, 0x00, 0x00, 0x03, 0xAA, 0xBB, 0xCC}, -1, 8, true, EFI_SUCCESS, 3, 4, 8,
     {0xAA, 0xBB, 0xCC}, Tail::Zeroed},
    {"LongBytes", {0xE2, 0x00, 0x00, 0x02, 0x11, 0x22}, -1, 2, true, EFI_SUCCESS, 2, 4, 2, {0x11, 0x22}, Tail::Zeroed},
    {"SizeQuery", {0xA8, 1, 2, 3, 4, 5, 6, 7, 8}, -1, 0, false, EFI_SUCCESS, 8, 1, 8, {}, Tail::Untouched},
    {"StartList", {0xF0}, -1, 4, true, EFI_DEVICE_ERROR, 0, 0, 4, {}, Tail::Untouched},
    {"FirstControlToken", {0xE4, 0x00, 0x00, 0x01, 0x00}, -1, 4, true, EFI_DEVICE_ERROR, 0, 0, 4, {}, Tail::Untouched},
    {"EmptyToken", {0xFF}, -1, 4, true, EFI_DEVICE_ERROR, 0, 0, 4, {}, Tail::Untouched},
    {"EmptyShortAtom", {0xA0}, -1, 4, true, EFI_DEVICE_ERROR, 0, 0, 4, {}, Tail::Untouched},
    {"EmptyLongAtom", {0xE2, 0x00, 0x00, 0x00}, -1, 4, true, EFI_DEVICE_ERROR, 0, 0, 4, {}, Tail::Untouched},
    // Headers that claim more than is there.
    {"ShortTruncated", {0x84, 0x01, 0x02}, -1, 4, true, EFI_DEVICE_ERROR, 0, 0, 4, {}, Tail::Untouched},
    {"ShortTruncatedSizeQuery", {0x84, 0x01, 0x02}, -1, 0, false, EFI_DEVICE_ERROR, 0, 0, 0, {}, Tail::Untouched},
    {"MediumHeaderCut", {0xD0}, -1, 4, true, EFI_DEVICE_ERROR, 0, 0, 4, {}, Tail::Untouched},
    {"MediumOneShort", Concat({{0xD0, 0x20}, Sequence(0x40, 31)}), -1, 256, true, EFI_DEVICE_ERROR, 0, 0, 256, {},
     Tail::Untouched},
    {"LongHeaderCut", {0xE0, 0x00, 0x01}, -1, 4, true, EFI_DEVICE_ERROR, 0, 0, 4, {}, Tail::Untouched},
    {"LongLies", {0xE1, 0xFF, 0xFF, 0xFF, 0x01, 0x02}, -1, 0, false, EFI_DEVICE_ERROR, 0, 0, 0, {}, Tail::Untouched},
    // The bytes are there, but the caller's Available ends before them.
    {"AvailableEndsEarly", {0xA2, 0x01, 0x02}, 2, 4, true, EFI_DEVICE_ERROR, 0, 0, 4, {}, Tail::Untouched},
    {"NothingAvailable", {0x05}, 0, 4, true, EFI_DEVICE_ERROR, 0, 0, 4, {}, Tail::Untouched},
};

class DecodeAtomTable : public ::testing::TestWithParam<AtomCase> {};

TEST_P(DecodeAtomTable, DecodeAtom_Table_DeliversOrRefuses) {
  const AtomCase &Case = GetParam();
  size_t Available = Case.Available < 0 ? Case.Input.size() : (size_t)Case.Available;
  // Longer than the largest Capacity in the table, 256, so the byte just past the capacity exists
  // and can be checked.
  Bytes Destination(300, 0xAA);
  uint32_t Capacity = Case.Capacity;
  // No row expects 99 here or in HeaderSize, so a refusal has to write its zeros and cannot just
  // leave the variables alone.
  uint32_t Length = 99;
  uint8_t HeaderSize = 99;
  EFI_STATUS Status = DecodeAtom(Case.Input.data(), Available, Case.WithDestination ? Destination.data() : nullptr,
                                 &Capacity, &Length, &HeaderSize);
  ASSERT_EQ(Status, Case.Status);
  EXPECT_EQ(Capacity, Case.CapacityAfter);
  EXPECT_EQ(Length, Case.Length);
  EXPECT_EQ(HeaderSize, Case.HeaderSize);
  Bytes Leading(Destination.begin(), Destination.begin() + Case.Delivered.size());
  EXPECT_EQ(Hex(Leading), Hex(Case.Delivered));
  uint8_t Filler = Case.Rest == Tail::Zeroed ? 0x00 : 0xAA;
  // In a refused row Delivered is empty and Rest is Untouched, so the loop starts at the first
  // byte and shows that a refusal writes nothing.
  for (size_t I = Case.Delivered.size(); I < Case.Capacity; I++) {
    ASSERT_EQ(Destination[I], Filler) << "destination byte " << I;
  }
  EXPECT_EQ(Destination[Case.Capacity], 0xAA) << "written past the capacity";
}

INSTANTIATE_TEST_SUITE_P(Atoms, DecodeAtomTable, ::testing::ValuesIn(kAtomCases),
                         [](const ::testing::TestParamInfo<AtomCase> &Info) { return std::string(Info.param.Name); });

// --------------------------------------------------------------- MeasureList

struct ListCase {
  const char *Name;
  Bytes Group;
  size_t Available;  // 0: the whole group
  EFI_STATUS Status;
  uint32_t Count;  // after success
};

// Depth openers, the atom 01 and Depth closers make 2 * Depth + 1 bytes; 16 levels give the 33
// that MaxDepth expects.
Bytes Nested(size_t Depth) {
  Bytes Out(Depth, 0xF0);
  Out.push_back(0x01);
  Out.insert(Out.end(), Depth, 0xF1);
  return Out;
}

// EFI_NOT_FOUND means that sound tokens ran out before the closer, or that the group does not
// begin with an opener. EFI_DEVICE_ERROR means a bad token, a closer of the wrong kind or too many
// levels. The place of a cut decides: F0 01 without its F1 only lacks the closer, while F0 A2 01
// breaks off inside an atom. Bytes after the matching closer are not counted. The 100000 levels of
// HostileDepth could exhaust the stack if each one took a nested call.
const ListCase kListCases[] = {
    {"NestedList", {0xF0, 0xA2, 0x01, 0x02, 0xF0, 0x05, 0xF1, 0xF1}, 0, EFI_SUCCESS, 8},
    {"SiblingNames", {0xF0, 0xF2, 0x01, 0x02, 0xF3, 0xF2, 0x03, 0xA2, 0x04, 0x05, 0xF3, 0xF1}, 0, EFI_SUCCESS, 12},
    {"MediumAtomInside", {0xF0, 0xD0, 0x02, 0xAA, 0xBB, 0xF1}, 0, EFI_SUCCESS, 6},
    {"NameGroup", {0xF2, 0x01, 0x02, 0xF3}, 0, EFI_SUCCESS, 4},
    {"StopsAtItsCloser", {0xF0, 0x01, 0xF1, 0xF1, 0xF1}, 0, EFI_SUCCESS, 3},
    {"EmptyList", {0xF0, 0xF1}, 0, EFI_SUCCESS, 2},
    {"MaxDepth", Nested(16), 0, EFI_SUCCESS, 33},  // 16 levels: the deepest decoded
    {"ClosingTokenAsOpening", {0xF1, 0x01, 0xF2}, 0, EFI_NOT_FOUND, 0},
    {"OnlyTheOpening", {0xF0}, 0, EFI_NOT_FOUND, 0},
    {"MissingCloser", {0xF0, 0x01, 0x02}, 0, EFI_NOT_FOUND, 0},
    {"MissingOuterCloser", {0xF0, 0xF0, 0x01, 0xF1}, 0, EFI_NOT_FOUND, 0},
    {"CloserBeyondAvailable", {0xF0, 0x01, 0xF1}, 2, EFI_NOT_FOUND, 0},
    {"WrongCloserInside", {0xF0, 0xF2, 0x01, 0xF1, 0xF1}, 0, EFI_DEVICE_ERROR, 0},
    {"EmptyTokenInside", {0xF0, 0xFF, 0xF1}, 0, EFI_DEVICE_ERROR, 0},
    {"ZeroLengthAtomInside", {0xF0, 0xA0, 0xF1}, 0, EFI_DEVICE_ERROR, 0},
    {"AtomLengthLies", {0xF0, 0x84, 0x01, 0xF1}, 0, EFI_DEVICE_ERROR, 0},
    {"AtomCrossesAvailable", {0xF0, 0xA2, 0x01, 0x02, 0xF1}, 3, EFI_DEVICE_ERROR, 0},
    {"TooDeep", Nested(17), 0, EFI_DEVICE_ERROR, 0},
    {"HostileDepth", Nested(100000), 0, EFI_DEVICE_ERROR, 0},
};

class MeasureListTable : public ::testing::TestWithParam<ListCase> {};

TEST_P(MeasureListTable, MeasureList_Table_CountsWholeGroup) {
  const ListCase &Case = GetParam();
  // Starts at 1 to catch a reader that adds to the count instead of setting it.
  uint32_t Count = 1;
  size_t Available = Case.Available == 0 ? Case.Group.size() : Case.Available;
  // The opening token tells which closer ends the group, F1 for F0 and F3 for F2. Each row has at
  // least one byte, so Group[0] exists.
  ASSERT_EQ(MeasureList(Case.Group.data(), Available, Case.Group[0], &Count), Case.Status);
  // The 0 in the failing rows is only a filler and is not compared.
  if (Case.Status == EFI_SUCCESS) {
    EXPECT_EQ(Count, Case.Count);
  }
}

INSTANTIATE_TEST_SUITE_P(Lists, MeasureListTable, ::testing::ValuesIn(kListCases),
                         [](const ::testing::TestParamInfo<ListCase> &Info) { return std::string(Info.param.Name); });

// ----------------------------------------------------------- ExtractGetValue

const Bytes kGetTail = {0xF1, 0xF1, 0xF9, 0xF0, 0x00, 0x00, 0x00, 0xF1};
// In kGetBytes these follow the five bytes F0 F0 F2 03 A8, so a declared length of 9 keeps four of
// the eight, and a length of 4 ends right after the column number.
const Bytes kEightBytes = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88};

// Column 3 holds eight bytes.
const Bytes kGetBytes = Concat({{0xF0, 0xF0, 0xF2, 0x03, 0xA8}, kEightBytes, {0xF3}, kGetTail});
// Columns 1 (tiny), 2 (a list) and 3 (the integer 256).
const Bytes kGetMixed = Concat(
    {{0xF0, 0xF0, 0xF2, 0x01, 0x05, 0xF3, 0xF2, 0x02, 0xF0, 0x01, 0xF1, 0xF3, 0xF2, 0x03, 0x82, 0x01, 0x00, 0xF3},
     kGetTail});
// Column 5 holds the list F0 01 02 F1.
const Bytes kGetList = Concat({{0xF0, 0xF0, 0xF2, 0x05, 0xF0, 0x01, 0x02, 0xF1, 0xF3}, kGetTail});

struct GetCase {
  const char *Name;
  Bytes Payload;
  int64_t DeclaredLength;  // -1: the payload's size
  uint8_t Column;
  uint32_t Size;
  bool WithOutput;
  EFI_STATUS Status;
  // The value's length, also when the room was too small; after the other errors Size keeps what
  // it had.
  uint32_t SizeAfter;
  Bytes Delivered;
};

// Column 3 of kGetMixed is stored as 82 01 00 and arrives as 00 01 00 00: Size becomes 2 and the
// rest of the room is zeroed. A list is copied raw, with its F0 and F1. An unclosed list gives
// EFI_NOT_FOUND as the wanted value but EFI_DEVICE_ERROR when it is only stepped over;
// ListCutBySubPacketLength ends before the list's F0, so there is no value at all.
// SubPacketLengthHuge guards the bounds check: 0xFFFFFFFF + 56 wraps to 55 in 32 bits and would
// seem to fit.
const GetCase kGetCases[] = {
    {"BytesAsStored", kGetBytes, -1, 3, 32, true, EFI_SUCCESS, 8, kEightBytes},
    {"BytesSizeQuery", kGetBytes, -1, 3, 0, false, EFI_SUCCESS, 8, {}},
    {"BytesTooSmall", kGetBytes, -1, 3, 4, true, EFI_BUFFER_TOO_SMALL, 8, {}},
    {"ColumnAbsent", kGetBytes, -1, 7, 32, true, EFI_DEVICE_ERROR, 32, {}},
    {"StepsOverAtomAndList", kGetMixed, -1, 3, 4, true, EFI_SUCCESS, 2, {0x00, 0x01, 0x00, 0x00}},
    {"FirstColumnTiny", kGetMixed, -1, 1, 4, true, EFI_SUCCESS, 1, {0x05}},
    {"ListValueCopied", kGetList, -1, 5, 16, true, EFI_SUCCESS, 4, {0xF0, 0x01, 0x02, 0xF1}},
    {"ListValueTooSmall", kGetList, -1, 5, 3, true, EFI_BUFFER_TOO_SMALL, 4, {}},
    {"NotTwoStartLists", Concat({{0xF0, 0xF2, 0x03, 0x05, 0xF3}, kGetTail}), -1, 3, 4, true, EFI_DEVICE_ERROR, 4, {}},
    // Stepping on past the 00 would find column 3.
    {"MissingEndName", Concat({{0xF0, 0xF0, 0xF2, 0x01, 0x05, 0x00, 0xF2, 0x03, 0x07, 0xF3}, kGetTail}), -1, 3, 4,
     true, EFI_DEVICE_ERROR, 4, {}},
    {"ListValueUnclosed", {0xF0, 0xF0, 0xF2, 0x05, 0xF0, 0x01, 0x02}, -1, 5, 16, true, EFI_NOT_FOUND, 16, {}},
    {"SteppedListUnclosed", {0xF0, 0xF0, 0xF2, 0x02, 0xF0, 0x01, 0x02}, -1, 5, 16, true, EFI_DEVICE_ERROR, 16, {}},
    // The value's bytes lie in the buffer but past the SubPacket Length.
    {"ValueCutBySubPacketLength", kGetBytes, 9, 3, 32, true, EFI_DEVICE_ERROR, 32, {}},
    {"ColumnCutBySubPacketLength", kGetBytes, 4, 3, 32, true, EFI_DEVICE_ERROR, 32, {}},
    {"ListCutBySubPacketLength", kGetList, 4, 5, 16, true, EFI_DEVICE_ERROR, 16, {}},
    {"SubPacketLengthPastBuffer", kGetBytes, 457, 3, 32, true, EFI_DEVICE_ERROR, 32, {}},
    {"SubPacketLengthHuge", kGetBytes, 0xFFFFFFFF, 3, 32, true, EFI_DEVICE_ERROR, 32, {}},
    {"EmptyPayload", {}, -1, 3, 32, true, EFI_DEVICE_ERROR, 32, {}},
};

class ExtractGetValueTable : public ::testing::TestWithParam<GetCase> {};

TEST_P(ExtractGetValueTable, ExtractGetValue_Table_CopiesColumnValue) {
  const GetCase &Case = GetParam();
  Bytes Buffer = Response(Case.Payload, Case.DeclaredLength);
  // With SscFeatureCode left at zero the reader expects numbered columns inside two lists, not the
  // Enterprise form with names inside three.
  DriveContext Context{};
  GetRequest Request{};
  Request.StartColumn = Case.Column;
  Request.EndColumn = Case.Column;
  Bytes Output(64, 0xAA);
  uint32_t Size = Case.Size;
  ASSERT_EQ(ExtractGetValue(&Context, Buffer.data(), Buffer.size(), &Request, &Size,
                            Case.WithOutput ? Output.data() : nullptr),
            Case.Status);
  EXPECT_EQ(Size, Case.SizeAfter);
  Bytes Leading(Output.begin(), Output.begin() + Case.Delivered.size());
  EXPECT_EQ(Hex(Leading), Hex(Case.Delivered));
}

INSTANTIATE_TEST_SUITE_P(GetResults, ExtractGetValueTable, ::testing::ValuesIn(kGetCases),
                         [](const ::testing::TestParamInfo<GetCase> &Info) { return std::string(Info.param.Name); });

// The answer is the one that BytesAsStored reads with success, so the null context is what makes
// this call fail.
TEST(ExtractGetValue, ExtractGetValue_NoContext_DeviceError) {
  Bytes Buffer = Response(kGetBytes);
  GetRequest Request{};
  Request.StartColumn = 3;
  uint8_t Output[16];
  uint32_t Size = sizeof(Output);
  EXPECT_EQ(ExtractGetValue(nullptr, Buffer.data(), Buffer.size(), &Request, &Size, Output), EFI_DEVICE_ERROR);
}

TEST(ExtractGetValue, ExtractGetValue_BufferShorterThanHeader_DeviceError) {
  Bytes Buffer = Response(kGetBytes);
  DriveContext Context{};
  GetRequest Request{};
  Request.StartColumn = 3;
  uint8_t Output[16];
  uint32_t Size = sizeof(Output);
  // 40 bytes end inside the 56 bytes of headers, before the SubPacket length in the last four of
  // them. The reader has to go by the size it is given, although the vector itself goes on.
  EXPECT_EQ(ExtractGetValue(&Context, Buffer.data(), 40, &Request, &Size, Output), EFI_DEVICE_ERROR);
}

// --------------------------------------------- readers with a pool scratch

const Bytes kSmUidBytes = {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xFF};
// The first number is the status and the other two are reserved. ParseSyncSession accepts an
// answer only if they are zero, as the rows NotAuthorized and ReservedNonZero show.
const Bytes kSuccessList = {0xF0, 0x00, 0x00, 0x00, 0xF1};

// Builds the call that a drive answers with: F8, the invoker and method UIDs as eight-byte atoms,
// Numbers between F0 and F1, then F9 and the status list. The defaults give a well-formed success,
// so a row can spoil one part by changing one argument.
Bytes SyncSession(const Bytes &Numbers, const Bytes &StatusList = kSuccessList, uint8_t MethodLastByte = 0x03) {
  return Concat({{0xF8, 0xA8},
                 kSmUidBytes,
                 {0xA8, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xFF, MethodLastByte, 0xF0},
                 Numbers,
                 {0xF1, 0xF9},
                 StatusList});
}

// Each scratch must go back to the pool, wiped.
class ScratchReaderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Runs for a block as it is freed, while its bytes can still be read. The return after the
    // first nonzero byte counts a block once, however much was left in it.
    Firmware_.SetFreeObserver([this](const sim::PoolAllocation &Block, const uint8_t *Data) {
      for (size_t I = 0; I < Block.Size; I++) {
        if (Data[I] != 0) {
          UnwipedFrees_++;
          return;
        }
      }
    });
    // A baseline, so that blocks already live before the test body do not count as leaks.
    LiveBefore_ = Firmware_.LiveAllocationCount();
  }
  // Checking here holds the failing paths of the readers to the same rules as the successful ones,
  // with no extra check in each test.
  void TearDown() override {
    EXPECT_EQ(Firmware_.LiveAllocationCount(), LiveBefore_) << "scratch not given back";
    EXPECT_EQ(UnwipedFrees_, 0u) << "scratch freed without wiping";
    EXPECT_TRUE(Firmware_.Errors().empty());
  }
  sim::SimFirmware Firmware_;
  size_t LiveBefore_ = 0;
  size_t UnwipedFrees_ = 0;
};

struct SyncCase {
  const char *Name;
  Bytes Payload;
  int64_t DeclaredLength;
  EFI_STATUS Status;
  // The first number in the answer is the host's, the second the drive's; both are compared only
  // in the successful rows.
  uint32_t Host;
  uint32_t Tper;
};

// Invoker, method, opening list, both numbers and status must all be right; each flaw gives the
// same EFI_DEVICE_ERROR. 84 00 00 10 05 is read as 0x1005. 85 01 02 03 04 05 has five bytes, of
// which the low four, 0x02030405, are kept. Empty tokens FF after the status list do no harm. D0
// FF claims 255 bytes, more than the payload has left, while C1 10 claims 0x110 = 272 and really
// has them.
const SyncCase kSyncCases[] = {
    {"TinyAndShort", SyncSession({0x01, 0x84, 0x00, 0x00, 0x10, 0x05}), -1, EFI_SUCCESS, 1, 0x1005},
    {"TrailingEmptyTokens", Concat({SyncSession({0x01, 0x84, 0x00, 0x00, 0x10, 0x05}), {0xFF, 0xFF, 0xFF}}), -1,
     EFI_SUCCESS, 1, 0x1005},
    {"WideNumberKeepsLow32Bits", SyncSession({0x85, 0x01, 0x02, 0x03, 0x04, 0x05, 0x02}), -1, EFI_SUCCESS,
     0x02030405, 2},
    {"WrongMethod", SyncSession({0x01, 0x02}, kSuccessList, 0x02), -1, EFI_DEVICE_ERROR, 0, 0},
    {"WrongInvoker",
     Concat({{0xF8, 0xA8, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xFE},
             {0xA8, 0, 0, 0, 0, 0, 0, 0xFF, 0x03, 0xF0, 0x01, 0x02, 0xF1, 0xF9},
             kSuccessList}),
     -1, EFI_DEVICE_ERROR, 0, 0},
    {"NotAuthorized", SyncSession({0x01, 0x02}, {0xF0, 0x01, 0x00, 0x00, 0xF1}), -1, EFI_DEVICE_ERROR, 0, 0},
    {"ReservedNonZero", SyncSession({0x01, 0x02}, {0xF0, 0x00, 0x05, 0x00, 0xF1}), -1, EFI_DEVICE_ERROR, 0, 0},
    {"NoStatusList", Concat({SyncSession({0x01, 0x02}, {}), {0x00}}), -1, EFI_DEVICE_ERROR, 0, 0},
    {"MissingStartList",
     Concat({{0xF8, 0xA8}, kSmUidBytes, {0xA8, 0, 0, 0, 0, 0, 0, 0xFF, 0x03, 0x01, 0x01, 0x02, 0xF1, 0xF9},
             kSuccessList}),
     -1, EFI_DEVICE_ERROR, 0, 0},
    {"NumberIsControlToken", SyncSession({0x01, 0xF1}), -1, EFI_DEVICE_ERROR, 0, 0},
    {"NumberLengthLies", SyncSession({0x01, 0xD0, 0xFF}), -1, EFI_DEVICE_ERROR, 0, 0},
    // A medium atom of 272 bytes: longer than any decoding scratch, still a
    // malformed answer like the others.
    {"NumberLongerThanScratch", SyncSession(Concat({{0x01, 0xC1, 0x10}, Bytes(272, 0x07)})), -1, EFI_DEVICE_ERROR, 0,
     0},
    {"OnlyPrefix", Concat({{0xF8, 0xA8}, kSmUidBytes, {0xA8, 0, 0, 0, 0, 0, 0, 0xFF, 0x03, 0xF0}}), -1,
     EFI_DEVICE_ERROR, 0, 0},
    {"SubPacketLengthPastBuffer", SyncSession({0x01, 0x02}), 500, EFI_DEVICE_ERROR, 0, 0},
    {"AllEmptyTokens", Bytes(40, 0xFF), -1, EFI_DEVICE_ERROR, 0, 0},
};

// ScratchReaderTest already derives from testing::Test, so the parameter comes in through
// WithParamInterface; TestWithParam would bring a second Test base.
class ParseSyncSessionTable : public ScratchReaderTest, public ::testing::WithParamInterface<SyncCase> {};

TEST_P(ParseSyncSessionTable, ParseSyncSession_Table_StoresSessionNumbers) {
  const SyncCase &Case = GetParam();
  Bytes Buffer = Response(Case.Payload, Case.DeclaredLength);
  SessionState Session{};
  // No row expects these two values: a success must replace both and a failure must leave both, so
  // a half-read answer cannot pass with one new number.
  Session.HostSessionNumber = 0xDEAD;
  Session.TperSessionNumber = 0xBEEF;
  ASSERT_EQ(ParseSyncSession(Buffer.data(), Buffer.size(), &Session), Case.Status);
  if (Case.Status == EFI_SUCCESS) {
    EXPECT_EQ(Session.HostSessionNumber, Case.Host);
    EXPECT_EQ(Session.TperSessionNumber, Case.Tper);
  } else {
    EXPECT_EQ(Session.HostSessionNumber, 0xDEADu);
    EXPECT_EQ(Session.TperSessionNumber, 0xBEEFu);
  }
}

INSTANTIATE_TEST_SUITE_P(SyncSessions, ParseSyncSessionTable, ::testing::ValuesIn(kSyncCases),
                         [](const ::testing::TestParamInfo<SyncCase> &Info) { return std::string(Info.param.Name); });

// The drive has opened the session when its SyncSession arrives: the numbers
// that end it must be stored even when the pool is exhausted.
TEST_F(ScratchReaderTest, ParseSyncSession_PoolExhausted_StillStoresSessionNumbers) {
  Bytes Buffer = Response(SyncSession({0x01, 0x02}));
  SessionState Session{};
  // The first allocation is set to fail, yet the reader succeeds because it makes none, which the
  // zero attempts below confirm.
  Firmware_.FailAllocationAttempt(1);
  EXPECT_EQ(ParseSyncSession(Buffer.data(), Buffer.size(), &Session), EFI_SUCCESS);
  EXPECT_EQ(Session.HostSessionNumber, 1u);
  EXPECT_EQ(Session.TperSessionNumber, 2u);
  EXPECT_EQ(Firmware_.AllocationAttempts(), 0u);
}

// "MaxComPacketSize" and "MaxPackets" as medium and short byte atoms.
const Bytes kMaxComPacketSizeName = {0xD0, 0x10, 'M', 'a', 'x', 'C', 'o', 'm', 'P', 'a',
                                     'c',  'k',  'e', 't', 'S', 'i', 'z', 'e'};
// AA heads a short byte atom of ten characters, 11 bytes in all, a size that ElementCutAfterValue
// counts on.
const Bytes kMaxPacketsName = {0xAA, 'M', 'a', 'x', 'P', 'a', 'c', 'k', 'e', 't', 's'};

// Puts two lists side by side, the drive's properties first and the host's second. The first
// property starts after 21 bytes: F8, two UID atoms of nine bytes each and two F0. The declared
// lengths in the table are counted from there.
Bytes Properties(const Bytes &TperProperties, const Bytes &HostProperties = {}) {
  return Concat({{0xF8, 0xA8},
                 kSmUidBytes,
                 {0xA8, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xFF, 0x01, 0xF0, 0xF0},
                 TperProperties,
                 {0xF1, 0xF0},
                 HostProperties,
                 {0xF1, 0xF1, 0xF9},
                 kSuccessList});
}

struct PropertyCase {
  const char *Name;
  Bytes Payload;
  int64_t DeclaredLength;
  EFI_STATUS Status;
  uint32_t Value;
};

// The search stays in the first list, so a name found only among the host's properties gives
// EFI_NOT_FOUND. So does a 00 in the place of F3, where ExtractGetValue would report
// EFI_DEVICE_ERROR. A broken atom, a list as the wanted value or a cut inside an element is
// EFI_DEVICE_ERROR: 21 + 1 + 18 + 2 = 42 bytes keep 82 10 but lose the value's last byte, and 21 +
// 1 + 11 + 1 = 34 bytes stop just before F3. Of 85 01 00 00 10 00 the low four bytes give 0x1000.
const PropertyCase kPropertyCases[] = {
    {"FirstProperty", Properties(Concat({{0xF2}, kMaxComPacketSizeName, {0x82, 0x10, 0x00, 0xF3}})), -1, EFI_SUCCESS,
     4096},
    {"ShortAtom820800", Properties(Concat({{0xF2}, kMaxComPacketSizeName, {0x82, 0x08, 0x00, 0xF3}})), -1, EFI_SUCCESS,
     2048},
    {"AfterAnother",
     Properties(Concat({{0xF2}, kMaxPacketsName, {0x07, 0xF3, 0xF2}, kMaxComPacketSizeName, {0x82, 0x80, 0x00, 0xF3}})),
     -1, EFI_SUCCESS, 0x8000},
    {"TinyValue", Properties(Concat({{0xF2}, kMaxComPacketSizeName, {0x3F, 0xF3}})), -1, EFI_SUCCESS, 0x3F},
    {"WideValueLow32Bits",
     Properties(Concat({{0xF2}, kMaxComPacketSizeName, {0x85, 0x01, 0x00, 0x00, 0x10, 0x00, 0xF3}})), -1,
     EFI_SUCCESS, 0x1000},
    {"OnlyAmongHostProperties",
     Properties(Concat({{0xF2}, kMaxPacketsName, {0x07, 0xF3}}),
                Concat({{0xF2}, kMaxComPacketSizeName, {0x82, 0x10, 0x00, 0xF3}})),
     -1, EFI_NOT_FOUND, 0},
    {"EmptyTperList", Properties({}), -1, EFI_NOT_FOUND, 0},
    // Stepping on past the 00 would find the property.
    {"ElementWithoutEndName",
     Properties(Concat({{0xF2}, kMaxPacketsName, {0x07, 0x00, 0xF2}, kMaxComPacketSizeName, {0x82, 0x10, 0x00, 0xF3}})),
     -1, EFI_NOT_FOUND, 0},
    {"PrefixOnly", Properties({}), 21, EFI_NOT_FOUND, 0},
    {"ValueIsList", Properties(Concat({{0xF2}, kMaxComPacketSizeName, {0xF0, 0x01, 0xF1, 0xF3}})), -1,
     EFI_DEVICE_ERROR, 0},
    {"NameLengthLies", Properties({0xF2, 0xD7, 0xFF, 'M'}), -1, EFI_DEVICE_ERROR, 0},
    // 21 prefix bytes, F2 and the 18-byte name: the value lies past the SubPacket Length.
    {"ValueCutBySubPacketLength", Properties(Concat({{0xF2}, kMaxComPacketSizeName, {0x82, 0x10, 0x00, 0xF3}})),
     21 + 1 + 18 + 2, EFI_DEVICE_ERROR, 0},
    {"ElementCutAfterValue", Properties(Concat({{0xF2}, kMaxPacketsName, {0x07, 0xF3}})), 21 + 1 + 11 + 1,
     EFI_DEVICE_ERROR, 0},
    {"SubPacketLengthPastBuffer", Properties(Concat({{0xF2}, kMaxComPacketSizeName, {0x82, 0x10, 0x00, 0xF3}})), 457,
     EFI_DEVICE_ERROR, 0},
};

class FindTperPropertyTable : public ScratchReaderTest, public ::testing::WithParamInterface<PropertyCase> {};

TEST_P(FindTperPropertyTable, FindTperProperty_Table_ReadsLow32Bits) {
  const PropertyCase &Case = GetParam();
  Bytes Buffer = Response(Case.Payload, Case.DeclaredLength);
  // No row expects this value, so a success that stores nothing fails the comparison.
  uint32_t Value = 0xDEADBEEF;
  ASSERT_EQ(FindTperProperty(Buffer.data(), Buffer.size(), "MaxComPacketSize", &Value), Case.Status);
  if (Case.Status == EFI_SUCCESS) {
    EXPECT_EQ(Value, Case.Value);
  }
}

INSTANTIATE_TEST_SUITE_P(Properties, FindTperPropertyTable, ::testing::ValuesIn(kPropertyCases),
                         [](const ::testing::TestParamInfo<PropertyCase> &Info) {
                           return std::string(Info.param.Name);
                         });

// The name has to fit the scratch even when it is not the one sought: the first call looks for N
// and still fails, because 256 characters and the terminator need 257 bytes. With 255 characters
// the 256 bytes are just filled and the property is found.
TEST_F(ScratchReaderTest, FindTperProperty_NameFillsScratch_BufferTooSmall) {
  // A 256-byte name leaves no room for the terminator; 255 bytes do.
  Bytes LongName = {0xD1, 0x00};
  LongName.insert(LongName.end(), 256, 'N');
  Bytes Buffer = Response(Properties(Concat({{0xF2}, LongName, {0x01, 0xF3}})), -1, 1024);
  uint32_t Value = 0;
  EXPECT_EQ(FindTperProperty(Buffer.data(), Buffer.size(), "N", &Value), EFI_BUFFER_TOO_SMALL);

  Bytes Name255 = {0xD0, 0xFF};
  Name255.insert(Name255.end(), 255, 'N');
  Buffer = Response(Properties(Concat({{0xF2}, Name255, {0x09, 0xF3}})), -1, 1024);
  EXPECT_EQ(FindTperProperty(Buffer.data(), Buffer.size(), std::string(255, 'N').c_str(), &Value), EFI_SUCCESS);
  EXPECT_EQ(Value, 9u);
}

// The answer is the valid FirstProperty row, so the failure comes from the pool alone. Its status
// is passed on and not turned into EFI_DEVICE_ERROR. Unlike ParseSyncSession, this reader cannot
// do without the allocation.
TEST_F(ScratchReaderTest, FindTperProperty_ScratchAllocationFails_ReturnsItsStatus) {
  Bytes Buffer = Response(Properties(Concat({{0xF2}, kMaxComPacketSizeName, {0x82, 0x10, 0x00, 0xF3}})));
  uint32_t Value = 0;
  Firmware_.FailAllocationAttempt(1);
  EXPECT_EQ(FindTperProperty(Buffer.data(), Buffer.size(), "MaxComPacketSize", &Value), EFI_OUT_OF_RESOURCES);
}

}  // namespace
