// The exact token streams that bring-up and the state queries put on the
// wire, typed out by hand, and the headers that carry them.
#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "drive/BringUp.h"
#include "drive/StateQueries.h"
#include "platform/ByteOrder.h"
#include "sim/TransportTap.h"
#include "tests/support/CredentialBuffers.h"
#include "tests/support/DriveBench.h"

namespace {

using testsupport::DriveBench;
using testsupport::Hex;
using sim::TransportTap;
using Bytes = std::vector<uint8_t>;

// Compares every packet sent by bring-up and by two state queries with streams written as literal
// bytes, so a mistake in the driver's encoder cannot also hide in the expected data. A tap on the
// drive's protocol records the traffic, and each case lists its token streams in sending order,
// with a flag for those sent inside the session. The test matches packets to the list by position,
// then checks the ComID and session numbers in the headers. Adding, dropping or reordering a
// packet in one of these operations therefore means changing its case.
const Bytes kProperties = {0xF8, 0xA8, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xFF, 0xA8, 0x00, 0x00, 0x00,
                           0x00, 0x00, 0x00, 0xFF, 0x01, 0xF0, 0xF1, 0xF9, 0xF0, 0x00, 0x00, 0x00, 0xF1};
// Anonymous: no HostSigningAuthority at all.
const Bytes kStartSessionAdminSp = {0xF8, 0xA8, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xFF, 0xA8, 0x00, 0x00,
                                    0x00, 0x00, 0x00, 0x00, 0xFF, 0x02, 0xF0, 0x01, 0xA8, 0x00, 0x00, 0x02, 0x05,
                                    0x00, 0x00, 0x00, 0x01, 0x01, 0xF1, 0xF9, 0xF0, 0x00, 0x00, 0x00, 0xF1};
// The three Get streams have one layout. They differ in the eight bytes after the first 0xA8 and
// in one number that is sent twice: 0x03 here, 0x01 for the active mechanism and 0x05 for User1.
const Bytes kGetMsidPin = {0xF8, 0xA8, 0x00, 0x00, 0x00, 0x0B, 0x00, 0x00, 0x84, 0x02, 0xA8, 0x00, 0x00,
                           0x00, 0x06, 0x00, 0x00, 0x00, 0x16, 0xF0, 0xF0, 0xF2, 0x03, 0x03, 0xF3, 0xF2,
                           0x04, 0x03, 0xF3, 0xF1, 0xF1, 0xF9, 0xF0, 0x00, 0x00, 0x00, 0xF1};
// Closes each conversation below. It is still sent under the session's numbers, so its InSession
// flag is true.
const Bytes kEndOfSession = {0xFA};
// Anybody named as HostSigningAuthority.
const Bytes kStartSessionAdminSpAnybody = {
    0xF8, 0xA8, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xFF, 0xA8, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
    0xFF, 0x02, 0xF0, 0x01, 0xA8, 0x00, 0x00, 0x02, 0x05, 0x00, 0x00, 0x00, 0x01, 0x01, 0xF2, 0x03, 0xA8,
    0x00, 0x00, 0x00, 0x09, 0x00, 0x00, 0x00, 0x01, 0xF3, 0xF1, 0xF9, 0xF0, 0x00, 0x00, 0x00, 0xF1};
const Bytes kGetActiveMechanism = {0xF8, 0xA8, 0x00, 0x00, 0x11, 0x01, 0x00, 0x00, 0x00, 0x01, 0xA8, 0x00, 0x00,
                                   0x00, 0x06, 0x00, 0x00, 0x00, 0x16, 0xF0, 0xF0, 0xF2, 0x03, 0x01, 0xF3, 0xF2,
                                   0x04, 0x01, 0xF3, 0xF1, 0xF1, 0xF9, 0xF0, 0x00, 0x00, 0x00, 0xF1};
// Admin1 on the Locking SP with the password "abc", which goes out reversed.
const Bytes kStartSessionLockingSpAdmin1 = {
    0xF8, 0xA8, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xFF, 0xA8, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xFF,
    0x02, 0xF0, 0x01, 0xA8, 0x00, 0x00, 0x02, 0x05, 0x00, 0x00, 0x00, 0x02, 0x01, 0xF2, 0x00, 0xA3, 0x63, 0x62,
    0x61, 0xF3, 0xF2, 0x03, 0xA8, 0x00, 0x00, 0x00, 0x09, 0x00, 0x01, 0x00, 0x01, 0xF3, 0xF1, 0xF9, 0xF0, 0x00,
    0x00, 0x00, 0xF1};
const Bytes kGetUser1Enabled = {0xF8, 0xA8, 0x00, 0x00, 0x00, 0x09, 0x00, 0x03, 0x00, 0x01, 0xA8, 0x00, 0x00,
                                0x00, 0x06, 0x00, 0x00, 0x00, 0x16, 0xF0, 0xF0, 0xF2, 0x03, 0x05, 0xF3, 0xF2,
                                0x04, 0x05, 0xF3, 0xF1, 0xF1, 0xF9, 0xF0, 0x00, 0x00, 0x00, 0xF1};

struct ConversationCase {
  const char *Name;
  // Called only when Run is set, and then it must not be empty, as calling an empty std::function
  // throws. A case with nothing to prepare passes a lambda that does nothing.
  std::function<void(DriveBench &)> Prepare;  // after bring-up, before the operation
  // Null means that bring-up itself is the operation under test.
  std::function<void(DriveContext *)> Run;
  std::vector<Bytes> Expected;  // token streams, in order
  // Runs parallel to Expected and needs the same length, because the test indexes both with the
  // packet number and compares only the length of Expected.
  std::vector<bool> InSession;  // whether each packet carries the session's numbers
};
void PrintTo(const ConversationCase &Case, std::ostream *Out) { *Out << Case.Name; }

class WireBytesTest : public ::testing::TestWithParam<ConversationCase> {};

TEST_P(WireBytesTest, Operation_SendsTheseTokenStreamsInTheseHeaders) {
  const ConversationCase &C = GetParam();
  DriveBench Bench(sim::DriveConfig{}, kDeviceKindDirect);
  // Installed before bring-up so that the BringUp case finds its packets in the journal.
  TransportTap Tap(Bench.Drive().Protocol());
  ASSERT_EQ(Bench.BringUp(), EFI_SUCCESS);
  if (C.Run) {
    C.Prepare(Bench);
    // Cleared after Prepare and just before Run, which leaves only the operation's own packets.
    // The BringUp case skips this and keeps the whole journal.
    Tap.ClearJournal();
    C.Run(Bench.Context());
  }

  std::vector<Bytes> Sent = Tap.SentPayloads();
  // Fatal on a mismatch, since the loop below indexes the case's lists by packet number.
  ASSERT_EQ(Sent.size(), C.Expected.size());
  UINT32 SessionTsn = 0;
  for (size_t I = 0; I < Sent.size(); I++) {
    SCOPED_TRACE("packet " + std::to_string(I));
    const Bytes &Packet = Sent[I];
    // Guards the fixed offsets read below, the last of which ends at byte 27.
    ASSERT_GE(Packet.size(), 56u);
    EXPECT_EQ(Tap.SentTokens(I), C.Expected[I])
        << "sent   " << Hex(Tap.SentTokens(I)) << "\nwanted " << Hex(C.Expected[I]);
    EXPECT_EQ(ReadBe16(&Packet[4]), 0x07FE) << "ComID";
    EXPECT_EQ(ReadBe16(&Packet[6]), 0x0000) << "ComID extension";
    UINT32 Tsn = ReadBe32(&Packet[20]);
    UINT32 Hsn = ReadBe32(&Packet[24]);
    // Packets sent before the session exists, such as StartSession itself, carry zero for both
    // numbers.
    if (!C.InSession[I]) {
      EXPECT_EQ(Tsn, 0u);
      EXPECT_EQ(Hsn, 0u);
      continue;
    }
    // The drive assigns the TSN, so it cannot be written into the case. The first packet of the
    // session supplies it and later ones must match; 0 means none seen yet.
    if (SessionTsn == 0) {
      SessionTsn = Tsn;
    }
    // Needed beside the comparison below: if every TSN were 0, SessionTsn would stay 0 and the two
    // would still be equal.
    EXPECT_NE(Tsn, 0u);
    EXPECT_EQ(Tsn, SessionTsn) << "every packet of the session carries its TSN";
    EXPECT_EQ(Hsn, 1u);
  }
  EXPECT_TRUE(Bench.Clean());
}

INSTANTIATE_TEST_SUITE_P(
    Operations, WireBytesTest,
    ::testing::Values(
        ConversationCase{"BringUp", nullptr, nullptr,
                         {kProperties, kStartSessionAdminSp, kGetMsidPin, kEndOfSession},
                         {false, false, true, true}},
        ConversationCase{"EstimateEraseSeconds", [](DriveBench &) {},
                         [](DriveContext *Context) { EXPECT_EQ(EstimateEraseSeconds(Context), 10); },
                         {kStartSessionAdminSpAnybody, kGetActiveMechanism, kEndOfSession},
                         {false, true, true}},
        ConversationCase{"QueryUser1Enabled",
                         [](DriveBench &Bench) {
                           Bench.Drive().ActivateLockingSp();
                           // Set after activation, which leaves Admin1 with the MSID as its PIN.
                           // The drive holds the reversed form, so "abc" matches 'c', 'b', 'a',
                           // the bytes 0x63, 0x62, 0x61 in the expected StartSession.
                           Bench.Drive().SetPin(sim::Authority::Admin1, {'c', 'b', 'a'});
                         },
                         [](DriveContext *Context) {
                           // Starts at 1 so that the 0 below must have been written by the query;
                           // Prepare never enables User1.
                           UINT8 Enabled = 1;
                           EXPECT_EQ(QueryUser1Enabled(Context, testsupport::Cred("abc"), &Enabled), EFI_SUCCESS);
                           EXPECT_EQ(Enabled, 0);
                         },
                         {kStartSessionLockingSpAdmin1, kGetUser1Enabled, kEndOfSession},
                         {false, true, true}}),
    [](const ::testing::TestParamInfo<ConversationCase> &Info) { return std::string(Info.param.Name); });

}  // namespace
