/*
 * Checks byte for byte what AppendAtom, AppendToken and AppendReversedBytes put into an open
 * frame, and that refused calls leave the buffer alone. Tests open a frame in the fixture's
 * buffer, directly or through FillTo, append to it and compare the payload, the status or a
 * Snapshot taken beforehand. The frame keeps three running lengths that grow together: with N
 * payload bytes the ComPacket length is 36 + N, the Packet length 12 + N and the SubPacket length
 * N.
 */
#include "tcg/TokenEncoding.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "tests/tcg/ComBufferFixture.h"

namespace {

using testsupport::Bytes;
using testsupport::Concat;

class TokenEncodingTest : public testsupport::ComBufferFixture {
 protected:
  // Opens a frame and fills the body so that the running ComPacket length is
  // Target (at least 54): one medium byte-sequence atom of filler.
  void FillTo(uint32_t Target) {
    OpenFrame();
    // An empty frame already counts 36 and a medium atom's header takes 2 bytes, so Target 483
    // needs 445 bytes of filler. Below 54 the filler would drop under 16 bytes and get a one-byte
    // header, and the sum would be off.
    Bytes Filler(Target - 36 - 2, 0x11);
    // A failing ASSERT here leaves FillTo only, not the test that called it.
    ASSERT_EQ(AppendAtom(Writer(Size), Filler.data(), Filler.size(), kByteSequenceAtom), EFI_SUCCESS);
    ASSERT_EQ(RunningComPacketLength(Buffer), Target);
  }

  Bytes Snapshot() const { return Bytes(Storage.begin(), Storage.end()); }
};

Bytes Text(const char *S) { return Bytes(S, S + std::strlen(S)); }

// Data is in memory order and Expected in wire order. AppendAtom takes an integer least
// significant byte first and sends it reversed, while a byte sequence keeps its order.
struct AtomCase {
  const char *Label;
  Bytes Data;
  uint8_t IsByteSequence;
  Bytes Expected;
};

// A short atom's header is 0x80 plus the length, with 0x20 added for a byte sequence: eight bytes
// give 0x88 or 0xA8. Only a one-byte integer below 0x40 goes without a header.
TEST_F(TokenEncodingTest, AppendAtom_SmallValues_GoldenBytes) {
  const AtomCase Cases[] = {
      {"integer 0x3F is a tiny atom", {0x3F}, 0, {0x3F}},
      {"integer 0 is a tiny atom", {0x00}, 0, {0x00}},
      {"integer 0x40 needs a short atom", {0x40}, 0, {0x81, 0x40}},
      {"integer 0xFF", {0xFF}, 0, {0x81, 0xFF}},
      {"one-byte sequence is never tiny", {0x05}, 1, {0xA1, 0x05}},
      {"empty integer", {}, 0, {0x80}},
      {"empty byte sequence", {}, 1, {0xA0}},
      {"integer 0x060000 held least significant first", {0x00, 0x00, 0x06}, 0, {0x83, 0x06, 0x00, 0x00}},
      {"two-byte integer 0x0102", {0x02, 0x01}, 0, {0x82, 0x01, 0x02}},
      {"8-byte integer 5 keeps its leading zeros",
       {0x05, 0, 0, 0, 0, 0, 0, 0},
       0,
       {0x88, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x05}},
      {"UID in memory order",
       {0x00, 0x00, 0x00, 0x06, 0x00, 0x00, 0x00, 0x16},
       1,
       {0xA8, 0x00, 0x00, 0x00, 0x06, 0x00, 0x00, 0x00, 0x16}},
      {"20-character name is a medium atom", Text("HostSigningAuthority"), 1,
       Concat({{0xD0, 0x14}, Text("HostSigningAuthority")})},
  };
  for (const AtomCase &C : Cases) {
    SCOPED_TRACE(C.Label);
    // Opening the frame again restarts the lengths, so each case is measured from an empty
    // payload.
    OpenFrame();
    ASSERT_EQ(AppendAtom(Writer(Size), C.Data.data(), C.Data.size(), AtomKind(C.IsByteSequence)), EFI_SUCCESS);
    EXPECT_BYTES(OpenPayload(), C.Expected);
    const uint32_t N = (uint32_t)C.Expected.size();
    EXPECT_EQ(RunningComPacketLength(Buffer), 36 + N);
    EXPECT_EQ(RunningPacketLength(Buffer), 12 + N);
    EXPECT_EQ(RunningSubPacketLength(Buffer), N);
  }
}

struct FormCase {
  size_t Length;
  uint8_t IsByteSequence;
  Bytes Header;
};

TEST_F(TokenEncodingTest, AppendAtom_FormBoundaries_HeaderAndData) {
  // The length picks the form. Up to 15 bytes take a one-byte header; up to 2047 (0x7FF) take two,
  // with the top three length bits in the first, hence 0xC7 0xFF; from 2048 there are four, the
  // last three holding the length.
  const FormCase Cases[] = {
      {15, 0, {0x8F}},
      {15, 1, {0xAF}},
      {16, 0, {0xC0, 0x10}},
      {16, 1, {0xD0, 0x10}},
      {2047, 0, {0xC7, 0xFF}},
      {2047, 1, {0xD7, 0xFF}},
      {2048, 0, {0xE0, 0x00, 0x08, 0x00}},
      {2048, 1, {0xE2, 0x00, 0x08, 0x00}},
  };
  for (const FormCase &C : Cases) {
    SCOPED_TRACE(testing::Message() << "length " << C.Length << " byte sequence " << int(C.IsByteSequence));
    UseBuffer(4096);
    OpenFrame();
    Bytes Data(C.Length);
    // Neighbouring bytes differ, so a missing or wrong reversal shows in the comparison.
    for (size_t I = 0; I < Data.size(); I++) Data[I] = (uint8_t)(I * 7 + 1);
    ASSERT_EQ(AppendAtom(Writer(Size), Data.data(), Data.size(), AtomKind(C.IsByteSequence)), EFI_SUCCESS);
    Bytes Wire = Data;
    if (!C.IsByteSequence) std::reverse(Wire.begin(), Wire.end());
    EXPECT_BYTES(OpenPayload(), Concat({C.Header, Wire}));
  }
}

TEST_F(TokenEncodingTest, AppendAtom_LengthAboveLongForm_InvalidParameterNothingWritten) {
  OpenFrame();
  const Bytes Before = Snapshot();
  // Only one byte stands behind the pointer, so the refusal has to come before the data is read.
  // 0x1000000 is one more than three length bytes can hold.
  uint8_t Data[1] = {0};
  // The buffer size claims room for it: the length alone refuses it.
  EXPECT_EQ(AppendAtom(Writer(0x4000000), Data, 0x1000000, kByteSequenceAtom), EFI_INVALID_PARAMETER);
  EXPECT_EQ(AppendAtom(Writer(0x4000000), Data, 0x1000000, kIntegerAtom), EFI_INVALID_PARAMETER);
  EXPECT_TRUE(Snapshot() == Before);
}

struct CapacityCase {
  uint32_t ComPacketLength;
  size_t AtomDataLength;  // byte sequence: the atom is one byte longer
  bool Fits;
};

TEST_F(TokenEncodingTest, AppendAtom_NearTheEnd_FitsOnlyWhenTheWholeComPacketFits) {
  // The ComPacket length leaves out its own 20-byte header, so a 512-byte buffer is full at length
  // 492.
  const CapacityCase Cases[] = {
      {483, 8, true},   // 483 + 9 = 492
      {483, 9, false},  // 483 + 10
      {491, 0, true},   // a lone A0 as the last byte
      {492, 0, false},
  };
  for (const CapacityCase &C : Cases) {
    SCOPED_TRACE(testing::Message() << "length " << C.ComPacketLength << " atom " << C.AtomDataLength + 1);
    UseBuffer(512);
    FillTo(C.ComPacketLength);
    const Bytes Before = Snapshot();
    Bytes Data(C.AtomDataLength, 0x22);
    EFI_STATUS Status = AppendAtom(Writer(Size), Data.data(), Data.size(), kByteSequenceAtom);
    if (C.Fits) {
      EXPECT_EQ(Status, EFI_SUCCESS);
      EXPECT_EQ(RunningComPacketLength(Buffer), C.ComPacketLength + C.AtomDataLength + 1);
    } else {
      EXPECT_EQ(Status, EFI_BUFFER_TOO_SMALL);
      EXPECT_TRUE(Snapshot() == Before) << "a refused append changed the buffer";
    }
    EXPECT_TRUE(GuardIntact());
  }
}

TEST_F(TokenEncodingTest, AppendToken_LastByte_FitsThenRefused) {
  FillTo(491);
  ASSERT_EQ(AppendToken(Writer(Size), kTokenEndOfData), EFI_SUCCESS);
  // Length 491 plus the 20 header bytes puts the token at index 511, the last byte.
  EXPECT_EQ(Buffer[511], 0xF9);  // EndOfData
  const Bytes Before = Snapshot();
  EXPECT_EQ(AppendToken(Writer(Size), kTokenEndList), EFI_BUFFER_TOO_SMALL);
  EXPECT_TRUE(Snapshot() == Before);
  EXPECT_EQ(RunningComPacketLength(Buffer), 492u);
}

TEST_F(TokenEncodingTest, AppendToken_InconsistentLengths_NeverWritesPastTheBuffer) {
  // A small ComPacket length but a SubPacket length that points at the end:
  // the write position itself is checked too.
  OpenFrame();
  // The ComPacket length still describes an empty frame, so a check on that alone would let the
  // write through at Buffer + Size.
  WriteLe32(Buffer + kSubPacketLengthOffset, (uint32_t)(Size - kPayloadOffset));
  EXPECT_EQ(AppendToken(Writer(Size), kTokenCall), EFI_BUFFER_TOO_SMALL);
  uint8_t Uid[8] = {};
  EXPECT_EQ(AppendAtom(Writer(Size), Uid, sizeof(Uid), kByteSequenceAtom), EFI_BUFFER_TOO_SMALL);
  EXPECT_TRUE(GuardIntact());
}

TEST_F(TokenEncodingTest, AppendReversedBytes_Credentials_GoldenBytes) {
  // IsByteSequence is not read here: AppendReversedBytes takes no kind, and the expected headers
  // are those of byte sequences.
  const AtomCase Cases[] = {
      {"three bytes come out last first", {0x61, 0x62, 0x63}, 1, {0xA3, 0x63, 0x62, 0x61}},
      {"one byte is a short atom, not tiny", {0x07}, 1, {0xA1, 0x07}},
      {"empty credential", {}, 1, {0xA0}},
  };
  for (const AtomCase &C : Cases) {
    SCOPED_TRACE(C.Label);
    OpenFrame();
    ASSERT_EQ(AppendReversedBytes(Writer(Size), C.Data.data(), C.Data.size()), EFI_SUCCESS);
    EXPECT_BYTES(OpenPayload(), C.Expected);
  }
}

TEST_F(TokenEncodingTest, AppendReversedBytes_Copy_WipedAndFreedOnSuccessAndOnRefusal) {
  std::vector<Bytes> Freed;
  Firmware.SetFreeObserver([&](const sim::PoolAllocation &Block, const uint8_t *Contents) {
    // The contents are copied during the free, since the block can't be read afterwards.
    Freed.emplace_back(Contents, Contents + Block.Size);
  });
  const Bytes Secret = {0x73, 0x65, 0x63, 0x72, 0x65, 0x74};
  const size_t LiveBefore = Firmware.LiveAllocationCount();

  OpenFrame();
  ASSERT_EQ(AppendReversedBytes(Writer(Size), Secret.data(), Secret.size()), EFI_SUCCESS);
  // Too big for the buffer: AppendAtom's refusal is passed on.
  Bytes Long(600, 0x41);
  EXPECT_EQ(AppendReversedBytes(Writer(Size), Long.data(), Long.size()), EFI_BUFFER_TOO_SMALL);
  // One header byte plus the six of Secret; the refused call added nothing.
  EXPECT_EQ(RunningSubPacketLength(Buffer), 7u);

  EXPECT_EQ(Firmware.LiveAllocationCount(), LiveBefore);
  // One block for each call, the refused one included, as long as its input and all zero when
  // freed.
  ASSERT_EQ(Freed.size(), 2u);
  EXPECT_BYTES(Freed[0], Bytes(Secret.size(), 0));
  EXPECT_BYTES(Freed[1], Bytes(Long.size(), 0));
}

TEST_F(TokenEncodingTest, AppendReversedBytes_PoolExhausted_StatusPassedOnNothingWritten) {
  OpenFrame();
  const Bytes Before = Snapshot();
  Firmware.FailAllocationAttempt(1);
  const uint8_t Secret[] = {1, 2, 3};
  EXPECT_EQ(AppendReversedBytes(Writer(Size), Secret, sizeof(Secret)), EFI_OUT_OF_RESOURCES);
  EXPECT_TRUE(Snapshot() == Before);
}

}  // namespace
