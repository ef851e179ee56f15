// The drive checks every header and token it receives: a deviation is
// recorded as a protocol violation and handled as a conforming drive does
// (the ComPacket dropped, or the session aborted with a CloseSession).
#include <functional>

#include "tests/sim/SimDriveFixture.h"

using namespace testsupport;

namespace {

// Sends damaged or misplaced traffic to a simulated drive and checks both its reaction and the
// violation it records. Most tests build a frame with Frame and CallPayload, change it, send it
// and read the answer; two call the storage security protocol directly to control its raw
// arguments. Violations pile up on a drive, so the table and mutation tests create a new drive for
// each case, while tests on the fixture's drive clear the ones they provoked. The last test
// replaces hand-picked errors with random ones and checks only that the answers are well formed.
class SimDriveStrictness : public DriveTest {};

// Writes V big-endian over four existing bytes, so 600 becomes 00 00 02 58. B must already reach
// At + 3, as nothing here grows it.
void Put32(Bytes &B, size_t At, uint32_t V) {
  for (int I = 0; I < 4; I++) B[At + I] = (uint8_t)(V >> (24 - 8 * I));
}

struct Corruption {
  const char *Name;
  std::function<void(Bytes &)> Change;  // of a framed Properties call (27-byte payload, 1 pad byte)
  const char *Violation;                // a word of the recorded line
  // True where the drive records the deviation but still processes the call and answers it.
  bool Answered;
};

// A substring match on any line is enough, so further violations in the same list do not make it
// fail.
bool Mentions(const std::vector<std::string> &Lines, const char *Word) {
  for (const std::string &L : Lines) {
    if (L.find(Word) != std::string::npos) return true;
  }
  return false;
}

TEST_F(SimDriveStrictness, MalformedComPackets_RecordedAndDroppedOrAnswered) {
  // Offsets count from the frame start: ComPacket header at 0, Packet header at 20, SubPacket
  // header at 44, payload at 56, pad byte at 83. The intact lengths are 64 at offset 16, 40 at 40
  // and 27 at 52. Each changed length breaks one relation: 68 exceeds the 24 + 40 bytes of the
  // Packet, 41 needs 65 of the ComPacket's 64, 30 needs 42 of the Packet's 40, and 24 fills only
  // 36 of them.
  const Corruption Cases[] = {
      {"ComPacket reserved byte", [](Bytes &F) { F[0] = 1; }, "reserved", false},
      {"ComID of another drive", [](Bytes &F) { F[5] ^= 1; }, "ComID differs", false},
      {"ComID extension", [](Bytes &F) { F[7] = 1; }, "extension", false},
      {"ComPacket Length past the data", [](Bytes &F) { Put32(F, 16, 600); }, "past the data", false},
      {"ComPacket Length beyond its Packet", [](Bytes &F) { Put32(F, 16, 68); }, "single Packet", false},
      {"Packet Length past the ComPacket", [](Bytes &F) { Put32(F, 40, 41); }, "Packet Length runs past", false},
      {"SubPacket kind", [](Bytes &F) { F[51] = 1; }, "kind", false},
      {"SubPacket Length past the Packet", [](Bytes &F) { Put32(F, 52, 30); }, "runs past the Packet", false},
      {"SubPacket Length against the pad", [](Bytes &F) { Put32(F, 52, 24); }, "pad bytes", false},
      {"pad byte not zero", [](Bytes &F) { F[83] = 0x55; }, "pad byte", true},
      {"acknowledgement on a drive without ACK/NAK", [](Bytes &F) { F[35] = 1; }, "ACK/NAK", true},
      {"outstanding data from the host", [](Bytes &F) { F[11] = 1; }, "OutstandingData", true},
      {"session numbers of no session", [](Bytes &F) { Put32(F, 20, 0x1001); Put32(F, 24, 1); }, "not open", false},
      {"reserved token", [](Bytes &F) { F[76] = 0xE5; }, "reserved token", false},
      {"atom longer than the payload", [](Bytes &F) { F[78] = 0xAF; }, "runs past the SubPacket", false},
      {"no Call token", [](Bytes &F) { F[56] = 0xF0; }, "Call", false},
      {"host status not zero", [](Bytes &F) { F[79] = 0x01; }, "status list not all zero", false},
      {"End of Data missing", [](Bytes &F) { F[77] = 0xFF; }, "End of Data", false},
  };
  for (const Corruption &C : Cases) {
    SCOPED_TRACE(C.Name);
    sim::SimDrive Drive;
    Host H(Drive);
    Bytes F = Frame(0x07FE, 0, 0, CallPayload(kSmUid, kPropertiesUid, {}));
    // 20 + 24 + 12 header bytes, 27 of payload and 1 of padding; the offsets in the table hold
    // only for this size.
    ASSERT_EQ(84u, F.size());
    C.Change(F);
    // Padding comes after the change, because the offsets belong to the bare frame. The Length of
    // 600 is still too long for the 512 bytes sent.
    F.resize(512, 0);
    // The transfer itself succeeds even for a bad frame; the error shows only in the missing
    // answer or the recorded violation.
    EXPECT_EQ(EFI_SUCCESS, H.Send(1, 0x07FE, F));
    Reply R = H.Receive(0x07FE);
    EXPECT_EQ(C.Answered, !R.Empty) << Drive.Trace();
    EXPECT_TRUE(Mentions(Drive.Violations(), C.Violation)) << ::testing::PrintToString(Drive.Violations());
  }
}

TEST_F(SimDriveStrictness, GoodFrame_ProducesNoViolation) {
  Bytes F = Frame(0x07FE, 0, 0, CallPayload(kSmUid, kPropertiesUid, {}));
  F.resize(512, 0xA5);  // bytes beyond the ComPacket are not part of it
  EXPECT_EQ(EFI_SUCCESS, host.Send(1, 0x07FE, F));
  EXPECT_EQ(0, host.Receive(0x07FE).Status);
}

// The byte erased is the sixth from the end, the End of Data token just ahead of the five-byte
// status list, so the call no longer parses. Inside a session that costs the whole session, not
// just the packet.
TEST_F(SimDriveStrictness, MalformedCallInASession_AbortsItWithCloseSession) {
  ASSERT_EQ(0, host.StartSession(kAdminSp));
  // Read while the session is still open, to compare with the number that CloseSession reports.
  uint32_t Tsn = host.Tsn();
  Bytes Payload = CallPayload(kCPinMsid, kGetUid, Tokens().Tok(0xF0).Tok(0xF1));
  Payload.erase(Payload.end() - 6);  // drop the parameter list's F1
  Reply R = host.Exchange(Payload);
  EXPECT_TRUE(R.CloseSession) << Hex(R.Payload);
  EXPECT_EQ(0u, R.Tsn);  // the session manager speaks outside the session
  std::vector<Tok> T = Decode(R.Payload);
  // Guards the two indexes below. The parameters start at index 4, after the Call token, two UIDs
  // and the Start List token.
  ASSERT_GE(T.size(), 6u);
  EXPECT_EQ(1u, T[4].Value);    // HostSessionID
  EXPECT_EQ(Tsn, T[5].Value);  // TPerSessionID
  EXPECT_EQ(0u, drive.OpenSessionCount());
  EXPECT_EQ(1u, drive.Violations().size());
  drive.ClearViolations();
}

TEST_F(SimDriveStrictness, SessionManagerCallInsideASession_AbortsIt) {
  ASSERT_EQ(0, host.StartSession(kAdminSp));
  // The same Properties call succeeds outside a session, so only its place is wrong here.
  EXPECT_TRUE(host.Exchange(CallPayload(kSmUid, kPropertiesUid, {})).CloseSession);
  EXPECT_EQ(0u, drive.OpenSessionCount());
  EXPECT_TRUE(Mentions(drive.Violations(), "inside a session"));
  drive.ClearViolations();
}

TEST_F(SimDriveStrictness, EndOfSessionOutsideASession_IsDropped) {
  // 0xFA is the End of Session token, sent here while no session is open.
  EXPECT_TRUE(host.Exchange(U({0xFA})).Empty);
  EXPECT_TRUE(Mentions(drive.Violations(), "outside a session"));
  drive.ClearViolations();
}

TEST_F(SimDriveStrictness, SecondComPacketBeforeTheAnswerWasRead_IsRecorded) {
  Bytes F = Frame(0x07FE, 0, 0, CallPayload(kSmUid, kPropertiesUid, {}));
  F.resize(512, 0);
  ASSERT_EQ(EFI_SUCCESS, host.Send(1, 0x07FE, F));
  // The first answer has not been fetched yet. The drive still accepts this frame and an answer
  // can be read afterwards, so the overlap is only recorded.
  ASSERT_EQ(EFI_SUCCESS, host.Send(1, 0x07FE, F));
  EXPECT_EQ(0, host.Receive(0x07FE).Status);
  EXPECT_TRUE(Mentions(drive.Violations(), "before the previous response"));
  drive.ClearViolations();
}

TEST_F(SimDriveStrictness, TransportMisuse_RefusedWithTheStatusOfAStorageDriver) {
  // Calls the protocol itself, since the test needs a wrong media ID, a null buffer and ComIDs in
  // the byte order the driver receives.
  auto *P = drive.Protocol();
  Bytes Buffer(512, 0);
  UINTN Transfer = 0;
  EXPECT_EQ(EFI_MEDIA_CHANGED, P->ReceiveData(P, 7, 0, 1, 0x0100, 512, Buffer.data(), &Transfer));
  EXPECT_EQ(EFI_DEVICE_ERROR, P->ReceiveData(P, 0, 0, 0xEE, 0, 512, Buffer.data(), &Transfer));
  EXPECT_EQ(EFI_DEVICE_ERROR, P->SendData(P, 0, 0, 1, 0x0100, 512, Buffer.data()));  // Level 0 is receive-only
  EXPECT_EQ(EFI_DEVICE_ERROR, P->ReceiveData(P, 0, 0, 1, 0xFF07, 512, Buffer.data(), &Transfer));  // ComID 0x07FF
  EXPECT_EQ(EFI_DEVICE_ERROR, P->SendData(P, 0, 0, 2, 0x0600, 512, Buffer.data()));
  EXPECT_EQ(EFI_INVALID_PARAMETER, P->ReceiveData(P, 0, 0, 1, 0x0100, 512, nullptr, &Transfer));
  // Six calls, six lines: each misuse is recorded exactly once.
  EXPECT_EQ(6u, drive.Violations().size()) << ::testing::PrintToString(drive.Violations());
  drive.ClearViolations();
}

TEST_F(SimDriveStrictness, ComIdArrivesWithItsBytesExchanged) {
  auto *P = drive.Protocol();
  Bytes Buffer(512, 0);
  UINTN Transfer = 0;
  // 0x07FE passed unexchanged names ComID 0xFE07, which the drive does not have.
  EXPECT_EQ(EFI_DEVICE_ERROR, P->ReceiveData(P, 0, 0, 1, 0x07FE, 512, Buffer.data(), &Transfer));
  // 0xFE07 is 0x07FE with its bytes exchanged. Nothing was sent before, yet the read succeeds and
  // returns a ComPacket header with that ComID in bytes 4 and 5.
  EXPECT_EQ(EFI_SUCCESS, P->ReceiveData(P, 0, 1234, 1, 0xFE07, 512, Buffer.data(), &Transfer));
  EXPECT_EQ(1234u, drive.LastTimeout());
  EXPECT_EQ(0xFE07, drive.LastSpecificData());
  EXPECT_EQ(U({0, 0, 0, 0, 0x07, 0xFE}), Bytes(Buffer.begin(), Buffer.begin() + 6));
  drive.ClearViolations();
}

}  // namespace

namespace {

TEST(SimDriveComIds, AnswerWaitsOnTheComIdTheRequestCameOn) {
  sim::SimDrive Drive(With([](sim::DriveConfig &C) {
    C.baseComId = 0x1000;
    C.numComIds = 2;
  }));
  Host H(Drive);
  Bytes F = Frame(0x1001, 0, 0, CallPayload(kSmUid, kPropertiesUid, {}));
  F.resize(512, 0);
  ASSERT_EQ(EFI_SUCCESS, H.Send(1, 0x1001, F));
  // Asking on the neighbouring ComID must find nothing and must not use up the answer waiting on
  // 0x1001.
  EXPECT_TRUE(H.Receive(0x1000, 512, 1).Empty);
  Reply R = H.Receive(0x1001, 512, 1);
  EXPECT_EQ(0, R.Status);
  EXPECT_EQ(U({0x10, 0x01}), Bytes(R.Raw.begin() + 4, R.Raw.begin() + 6));
  EXPECT_TRUE(Drive.Violations().empty());
}

}  // namespace

namespace {

// Whatever arrives, the drive answers with nothing or with a ComPacket whose
// lengths agree; run under the sanitizers this also shows that no read
// leaves the data sent.
TEST(SimDriveRobustness, MutatedTraffic_NeverYieldsAMalformedAnswer) {
  const Bytes Calls[] = {
      CallPayload(kSmUid, kPropertiesUid, {}),
      CallPayload(kSmUid, kStartSessionUid,
                  Tokens().Uint(1).Atom(kAdminSp).Uint(1).Named(0, Atom(Text(kMsid))).Named(3, Atom(kSid))),
      CallPayload(kCPinMsid, kGetUid, Tokens().Tok(0xF0).Named(3, 3).Named(4, 3).Tok(0xF1)),
      CallPayload(kCPinSid, kSetUid, Tokens().Named(1, Tokens().Tok(0xF0).Named(3, Atom(Text("pw"))).Tok(0xF1))),
  };
  // A fixed seed makes every run send the same mutations, so a failing round can be repeated.
  uint32_t Seed = 12345;
  auto Next = [&Seed] {
    // The product wraps modulo 2^32, which is well defined for unsigned values. The low bits of
    // such a generator repeat quickly, so the shift drops them before callers take a small
    // remainder.
    Seed = Seed * 1103515245u + 12345u;
    return Seed >> 8;
  };
  int Answered = 0;
  for (int Round = 0; Round < 3000; Round++) {
    sim::SimDrive Drive;
    Host H(Drive);
    // Odd rounds log in as SID first, so that the Get and Set calls can reach an open session.
    bool InSession = Round % 2 == 1;
    if (InSession) ASSERT_EQ(0, H.StartSession(kAdminSp, kSid, kMsid));
    Bytes F = Frame(0x07FE, H.Tsn(), H.Hsn(), Calls[Next() % 4]);
    int Flips = 1 + Next() % 3;
    // Any byte of headers, payload or padding may be hit. Two hits can fall on one byte or write
    // the value already there, so some frames stay intact.
    for (int I = 0; I < Flips; I++) F[Next() % F.size()] = (uint8_t)Next();
    F.resize(512, 0);
    ASSERT_EQ(EFI_SUCCESS, H.Send(1, 0x07FE, F));
    Reply R = H.Receive(0x07FE, 512, 1);
    if (R.Empty) continue;
    Answered++;
    auto Be = [&R](size_t At) {
      return ((uint32_t)R.Raw[At] << 24) | ((uint32_t)R.Raw[At + 1] << 16) | ((uint32_t)R.Raw[At + 2] << 8) |
             R.Raw[At + 3];
    };
    uint32_t Sub = Be(52);
    ASSERT_EQ(Be(16), 24 + Be(40));
    // The padding fills up to a multiple of four: 27 bytes need 1, giving 40, and the ComPacket
    // Length is then 64. The outer remainder turns 4 into 0 when the length is already aligned.
    ASSERT_EQ(Be(40), 12 + Sub + (4 - Sub % 4) % 4);
    ASSERT_NE(-1, R.Status) << Hex(R.Payload);
  }
  // Silence passes each round, so without this bound a drive that never answered would pass the
  // whole test.
  EXPECT_GT(Answered, 100);  // the mutations also reach the method handlers
}

}  // namespace
