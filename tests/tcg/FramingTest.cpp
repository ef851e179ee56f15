/*
 * Checks the ComPacket, Packet and SubPacket headers around a method call byte by byte, along with
 * what a refused step leaves behind. A message is opened with its three headers, grows by appended
 * tokens, gets its status list and pad from CloseSubPacket, and has its lengths turned big-endian
 * by FinishComPacket. Until that last step the lengths are running totals in host order. Unused
 * buffer bytes hold a stale value, so untouched bytes can be told from written zeros.
 */
#include "tcg/Framing.h"

#include "tests/tcg/ComBufferFixture.h"

namespace {

using testsupport::Bytes;

class FramingTest : public testsupport::ComBufferFixture {
 protected:
  // Copies the whole of Storage, not just the Size bytes at Buffer, so a write anywhere in it
  // breaks a before-and-after comparison.
  Bytes Snapshot() const { return Bytes(Storage.begin(), Storage.end()); }
};

struct InitCase {
  const char *Label;
  EFI_STATUS (*Init)(UINT8 *, UINT64);
  // The headers end at offsets 20, 44 and 56, and each initialiser also needs room for the one
  // byte that follows.
  UINT64 MinimumSize;
};

EFI_STATUS InitComPacket(UINT8 *B, UINT64 S) {
  MessageWriter W = WriterOn(B, S);
  return InitComPacketHeader(&W, 0x1FF, 0);
}
EFI_STATUS InitPacket(UINT8 *B, UINT64 S) {
  MessageWriter W = WriterOn(B, S);
  return InitPacketHeader(&W, 1, 2);
}
EFI_STATUS InitSubPacket(UINT8 *B, UINT64 S) {
  MessageWriter W = WriterOn(B, S);
  return InitSubPacketHeader(&W);
}

TEST_F(FramingTest, Initialisers_BufferOneByteShort_TooSmallNothingWritten) {
  const InitCase Cases[] = {
      {"ComPacket", InitComPacket, 21},
      {"Packet", InitPacket, 45},
      {"SubPacket", InitSubPacket, 57},
  };
  for (const InitCase &C : Cases) {
    SCOPED_TRACE(C.Label);
    // Taken anew for each case, because the successful call that ends the previous case has
    // changed the shared buffer.
    const Bytes Before = Snapshot();
    EXPECT_EQ(C.Init(Buffer, C.MinimumSize - 1), EFI_BUFFER_TOO_SMALL);
    EXPECT_TRUE(Snapshot() == Before);
    EXPECT_EQ(C.Init(Buffer, C.MinimumSize), EFI_SUCCESS);
  }
}

TEST_F(FramingTest, MethodFrame_StaleBuffer_HeadersZeroedAndFieldsBigEndian) {
  Context.BaseComId = 0x1FF;
  Context.ComIdExtension = 0;
  Session.TperSessionNumber = 0x105;
  Session.HostSessionNumber = 1;
  OpenFrame();
  // A running length counts what follows its own header: 36 is the 24-byte Packet header plus the
  // 12-byte SubPacket header, and 12 is the SubPacket header alone.
  const Bytes Expected = {
      0x00, 0x00, 0x00, 0x00, 0x01, 0xFF, 0x00, 0x00,  // reserved, ComID, extension
      0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,  // outstanding data, minimum transfer
      0x24, 0x00, 0x00, 0x00,                          // running ComPacket length 36
      0x00, 0x00, 0x01, 0x05, 0x00, 0x00, 0x00, 0x01,  // TSN, HSN
      0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,  // sequence, reserved, ack type
      0x00, 0x00, 0x00, 0x00,                          // acknowledgement
      0x0C, 0x00, 0x00, 0x00,                          // running Packet length 12
      0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,  // SubPacket reserved, kind 0
      0x00, 0x00, 0x00, 0x00,                          // running SubPacket length 0
      0x00,                                            // first payload byte
  };
  EXPECT_BYTES(Bytes(Buffer, Buffer + 57), Expected);
  EXPECT_EQ(Buffer[57], kStale) << "only the headers and the first payload byte are initialised";
}

TEST_F(FramingTest, MethodFrame_NoContext_DeviceErrorNothingWritten) {
  const Bytes Before = Snapshot();
  EXPECT_EQ(InitMethodFrame(Writer(Size), nullptr, &Session), EFI_DEVICE_ERROR);
  EXPECT_TRUE(Snapshot() == Before);
}

struct PadCase {
  size_t BodyLength;  // before the status list
  // The SubPacket length leaves the pad out, while the two outer lengths include it. A body of 22
  // gives a payload of 22 + 5 = 27 (0x1B); one pad byte makes 28, so the Packet length is 12 + 28
  // = 40 (0x28) and the ComPacket length 24 + 40 = 64 (0x40).
  Bytes Lengths;      // SubPacket, Packet, ComPacket lengths on the wire
  size_t PadBytes;
};

TEST_F(FramingTest, CloseAndFinish_PayloadLengths_PadAndBigEndianLengths) {
  const PadCase Cases[] = {
      {22, {0x00, 0x00, 0x00, 0x1B, 0x00, 0x00, 0x00, 0x28, 0x00, 0x00, 0x00, 0x40}, 1},  // payload 27
      {23, {0x00, 0x00, 0x00, 0x1C, 0x00, 0x00, 0x00, 0x28, 0x00, 0x00, 0x00, 0x40}, 0},  // payload 28
      {24, {0x00, 0x00, 0x00, 0x1D, 0x00, 0x00, 0x00, 0x2C, 0x00, 0x00, 0x00, 0x44}, 3},  // payload 29
      {0, {0x00, 0x00, 0x00, 0x05, 0x00, 0x00, 0x00, 0x14, 0x00, 0x00, 0x00, 0x2C}, 3},   // status list only
  };
  for (const PadCase &C : Cases) {
    SCOPED_TRACE(testing::Message() << "body " << C.BodyLength);
    // This has to restore the stale bytes too: the body of 0 expects one at offset 64, which the
    // longer bodies before it have overwritten.
    UseBuffer(512);
    OpenFrame();
    for (size_t I = 0; I < C.BodyLength; I++) ASSERT_EQ(AppendToken(Writer(Size), kTokenEndName), EFI_SUCCESS);
    ASSERT_EQ(CloseSubPacket(Writer(Size)), EFI_SUCCESS);
    FinishComPacket(Writer(Size));
    EXPECT_BYTES(Bytes({Buffer[52], Buffer[53], Buffer[54], Buffer[55], Buffer[40], Buffer[41], Buffer[42],
                        Buffer[43], Buffer[16], Buffer[17], Buffer[18], Buffer[19]}),
                 C.Lengths);
    const Bytes Payload = FinishedPayload();
    ASSERT_EQ(Payload.size(), C.BodyLength + 5);
    EXPECT_BYTES(Bytes(Payload.end() - 5, Payload.end()), Bytes({0xF0, 0x00, 0x00, 0x00, 0xF1}));
    EXPECT_BYTES(Pad(), Bytes(C.PadBytes, 0x00));
    EXPECT_EQ(Buffer[kPayloadOffset + Payload.size() + C.PadBytes], kStale) << "nothing beyond the pad";
  }
}

struct TrailerCase {
  uint32_t ComPacketLength;  // before CloseSubPacket
  bool Fits;
};

TEST_F(FramingTest, CloseSubPacket_TrailerNearTheEnd_FitsOrRefusedWritingNothing) {
  // The body ends at ComPacket length L; the status list and pad need
  // 5 + pad more bytes inside the 512.
  const TrailerCase Cases[] = {
      {487, true},   // payload 451 + 5 = 456, no pad: ends at 512
      {484, true},   // payload 448 + 5 = 453, 3 pad: ends at 512
      {488, false},  // payload 452 + 5 = 457, 3 pad: 516
      {490, false},  // the status list alone does not fit
  };
  for (const TrailerCase &C : Cases) {
    SCOPED_TRACE(testing::Message() << "length " << C.ComPacketLength);
    UseBuffer(512);
    OpenFrame();
    // The length includes 36 header bytes, and the atom spends 2 more on its own header. For 487
    // that leaves 449 filler bytes in a payload of 451.
    Bytes Filler(C.ComPacketLength - 36 - 2, 0x33);
    ASSERT_EQ(AppendAtom(Writer(Size), Filler.data(), Filler.size(), kByteSequenceAtom), EFI_SUCCESS);
    const Bytes Before = Snapshot();
    EFI_STATUS Status = CloseSubPacket(Writer(Size));
    if (C.Fits) {
      EXPECT_EQ(Status, EFI_SUCCESS);
      // Both fitting cases end at the last byte, and 512 less the 20-byte ComPacket header is 492.
      // It is read in host order because FinishComPacket has not run.
      EXPECT_EQ(RunningComPacketLength(Buffer), 492u);
    } else {
      EXPECT_EQ(Status, EFI_BUFFER_TOO_SMALL);
      EXPECT_TRUE(Snapshot() == Before) << "a refused trailer changed the buffer";
    }
    EXPECT_TRUE(GuardIntact());
  }
}

}  // namespace
