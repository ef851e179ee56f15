// End of Session: framed by the message layer, sent whole on protocol 1.
#include <algorithm>

#include "comm/SessionExchange.h"
#include "tests/support/ScriptedSecurityProtocol.h"
#include "tests/tcg/ComBufferFixture.h"

namespace {

using testsupport::Bytes;

// Runs BuildEndOfSession against a scripted transport: the constructor fills Context, Session and
// the cleared buffer, and Recorder keeps each send so that a test can compare the call and its
// bytes.
class EndOfSessionTest : public testsupport::ComBufferFixture {
 protected:
  EndOfSessionTest() {
    Recorder.Then({}, EFI_UNSUPPORTED);  // nothing here receives
    Context.Interface = Recorder.Interface();
    Context.MediaId = 0x2A;
    // The two bytes differ, so a missing exchange would show: the message header carries 07 FE,
    // the transport call 0xFE07.
    Context.BaseComId = 0x07FE;
    Session.TperSessionNumber = 0x105;
    Session.HostSessionNumber = 1;
    // The caller clears the buffer first.
    std::fill(Storage.begin(), Storage.begin() + Size, 0);
  }
  testsupport::ScriptedSecurityProtocol Recorder;
};

TEST_F(EndOfSessionTest, BuildEndOfSession_OpenSession_Sends60ByteMessageOnProtocol1) {
  ASSERT_EQ(BuildEndOfSession(&Context, Buffer, Size, &Session), EFI_SUCCESS);
  ASSERT_EQ(Recorder.Sends(), 1u);
  const sim::TransportCallRecord &Call = Recorder.LastSend();
  EXPECT_EQ(Call.ProtocolId, 1);
  EXPECT_EQ(Call.SpecificData, 0xFE07) << "the platform takes the ComID byte-exchanged";
  EXPECT_EQ(Call.MediaId, 0x2Au);
  // UEFI counts this timeout in units of 100 ns, so the value is 16 seconds.
  EXPECT_EQ(Call.Timeout, 160000000u);
  EXPECT_EQ(Call.Size, Size) << "the whole buffer goes out";
  EXPECT_EQ(Call.Buffer, Buffer);
  // Each length counts what follows its own header: 0x28 is 24 Packet bytes, 12 SubPacket bytes,
  // FA and 3 pad bytes; 0x10 is 12 + 4; the SubPacket's 1 counts FA without the pad. In all 20 +
  // 24 + 12 + 4 = 60 bytes.
  const Bytes Expected = {
      0x00, 0x00, 0x00, 0x00, 0x07, 0xFE, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
      0x00, 0x00, 0x00, 0x28,                                                                          // ComPacket
      0x00, 0x00, 0x01, 0x05, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
      0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10,                                                  // Packet
      0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01,                          // SubPacket
      0xFA, 0x00, 0x00, 0x00,
  };
  EXPECT_BYTES(Bytes(Call.Bytes.begin(), Call.Bytes.begin() + 60), Expected);
  EXPECT_BYTES(FinishedMessage(), Expected);
}

TEST_F(EndOfSessionTest, BuildEndOfSession_SendFails_FailureReturnedUnchanged) {
  Recorder.SendStatus(EFI_NO_RESPONSE);
  EXPECT_EQ(BuildEndOfSession(&Context, Buffer, Size, &Session), EFI_NO_RESPONSE);
  // The count of one shows that a failed send is not repeated.
  EXPECT_EQ(Recorder.Sends(), 1u);
}

TEST_F(EndOfSessionTest, BuildEndOfSession_BufferTooSmall_NothingSent) {
  // 57 bytes hold the headers and FA but not the pad.
  EXPECT_EQ(BuildEndOfSession(&Context, Buffer, 57, &Session), EFI_BUFFER_TOO_SMALL);
  // 40 bytes end inside the 56 bytes of headers.
  EXPECT_EQ(BuildEndOfSession(&Context, Buffer, 40, &Session), EFI_BUFFER_TOO_SMALL);
  EXPECT_EQ(Recorder.Sends(), 0u);
}

}  // namespace
