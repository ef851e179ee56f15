/*
 * Compares parameterless calls and StartSession with golden bytes, from one whole message down to
 * single optional parameters. BuildParameterlessCall gets its two UIDs as arguments, whereas
 * BuildStartSession reads them from the session state, so FillStartSession has to run first and a
 * case adds its optional fields on top. The table tests clear Session for each case, which keeps
 * the pointers of one case out of the next. The last tests run a credential up to and past the end
 * of the buffer and cover the temporary reversed copy it needs.
 */
#include "tcg/SessionManagerCalls.h"

#include <functional>

#include "tests/tcg/ComBufferFixture.h"

namespace {

using testsupport::Bytes;
using testsupport::Concat;

const Bytes kStatusList = {0xF0, 0x00, 0x00, 0x00, 0xF1};

class SessionManagerCallsTest : public testsupport::ComBufferFixture {
 protected:
  SessionManagerCallsTest() { Context.BaseComId = 0x07FE; }

  // Sets the mandatory fields only. The optional ones keep their cleared state, and a null pointer
  // or an all-zero UID there means the parameter is not sent.
  void FillStartSession(TcgUid Sp) {
    Session.InvokingUid = kSmUid;
    Session.MethodUid = kStartSessionUid;
    Session.HostSessionID = 1;
    Session.SPID = Sp;
    Session.Write = 1;
  }
};

TEST_F(SessionManagerCallsTest, BuildParameterlessCall_Properties_WholeMessage) {
  ASSERT_EQ(BuildParameterlessCall(&Context, &Session, Buffer, Size, kSmUid, kPropertiesUid), EFI_SUCCESS);
  // The payload is 19 bytes of call token and UIDs, an empty parameter list of 2, F9 and the
  // 5-byte status list: 27 (0x1B). One pad byte makes 28, so the Packet length is 12 + 28 = 40
  // (0x28) and the ComPacket length 24 + 40 = 64 (0x40). The session numbers at offsets 20 to 27
  // are zero because the test sets none.
  const Bytes Expected = {
      0x00, 0x00, 0x00, 0x00, 0x07, 0xFE, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
      0x00, 0x00, 0x00, 0x40,                                                                          // ComPacket
      0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
      0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x28,                                                  // Packet
      0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x1B,                          // SubPacket
      0xF8, 0xA8, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xFF, 0xA8, 0x00, 0x00, 0x00, 0x00, 0x00,
      0x00, 0xFF, 0x01, 0xF0, 0xF1, 0xF9, 0xF0, 0x00, 0x00, 0x00, 0xF1,                                // payload
      0x00,                                                                                            // pad
  };
  EXPECT_BYTES(FinishedMessage(), Expected);
}

TEST_F(SessionManagerCallsTest, BuildParameterlessCall_ActivateInSession_CarriesSessionNumbers) {
  Session.TperSessionNumber = 0x1001;
  Session.HostSessionNumber = 0x0102;
  ASSERT_EQ(BuildParameterlessCall(&Context, &Session, Buffer, Size, kLockingSpUid, kActivateUid), EFI_SUCCESS);
  // The Packet header takes its numbers from Session, with the TPer's at offset 20 and the host's
  // at 24, both big-endian.
  EXPECT_BYTES(Bytes(Buffer + 20, Buffer + 28), Bytes({0x00, 0x00, 0x10, 0x01, 0x00, 0x00, 0x01, 0x02}));
  EXPECT_BYTES(FinishedPayload(),
               Concat({{0xF8, 0xA8, 0x00, 0x00, 0x02, 0x05, 0x00, 0x00, 0x00, 0x02, 0xA8, 0x00, 0x00, 0x00, 0x06,
                        0x00, 0x00, 0x02, 0x03, 0xF0, 0xF1, 0xF9},
                       kStatusList}));
}

TEST_F(SessionManagerCallsTest, BuildStartSession_NoOptionalParameters_GoldenPayloadAndLengths) {
  FillStartSession(kLockingSpUid);
  ASSERT_EQ(BuildStartSession(&Context, Buffer, Size, &Session), EFI_SUCCESS);
  // The mandatory parameters have no names and are told apart by position: after F0 come
  // HostSessionID, the UID from SPID and Write.
  EXPECT_BYTES(FinishedPayload(),
               Concat({{0xF8, 0xA8, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xFF, 0xA8, 0x00, 0x00, 0x00, 0x00,
                        0x00, 0x00, 0xFF, 0x02, 0xF0, 0x01, 0xA8, 0x00, 0x00, 0x02, 0x05, 0x00, 0x00, 0x00, 0x02,
                        0x01, 0xF1, 0xF9},
                       kStatusList}));
  // The call takes 31 bytes up to Write, the two closing tokens 2 and the status list 5, which
  // makes 38 (0x26). Two pad bytes round it to 40, giving 12 + 40 = 52 (0x34) and 24 + 52 = 76
  // (0x4C).
  EXPECT_BYTES(Bytes(Buffer + 52, Buffer + 56), Bytes({0x00, 0x00, 0x00, 0x26}));
  EXPECT_BYTES(Bytes(Buffer + 40, Buffer + 44), Bytes({0x00, 0x00, 0x00, 0x34}));
  EXPECT_BYTES(Bytes(Buffer + 16, Buffer + 20), Bytes({0x00, 0x00, 0x00, 0x4C}));
  EXPECT_BYTES(Pad(), Bytes({0x00, 0x00}));
}

// Everything of a StartSession on the Admin SP up to the optional parameters.
const Bytes kAdminSpHead = {0xF8, 0xA8, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xFF, 0xA8, 0x00, 0x00, 0x00,
                            0x00, 0x00, 0x00, 0xFF, 0x02, 0xF0, 0x01, 0xA8, 0x00, 0x00, 0x02, 0x05, 0x00, 0x00,
                            0x00, 0x01, 0x01};
const Bytes kTail = {0xF1, 0xF9, 0xF0, 0x00, 0x00, 0x00, 0xF1};

// SessionState stores pointers to these values, so they have to outlive the Fill lambdas that set
// them.
const uint8_t kAbc[] = {0x61, 0x62, 0x63};
const uint8_t kTwo[] = {0x01, 0x02};
const uint8_t kExchangeCert[] = {0xC1, 0xC2};
const uint8_t kSigningCert[] = {0xD1};
const uint8_t kHash[] = {0xE1, 0xE2, 0xE3};
const UINT64 kThirty = 30;
const UINT64 kBigTimeout = 0x0102030405060708;
// Four bytes in memory, yet sent as eight like the UINT64 parameters: 88, seven zero bytes and 05.
const UINT32 kTransTimeout = 5;
const UINT64 kCredit = 0x100;
constexpr TcgUid kExchangeAuthority = {{0x00, 0x00, 0x00, 0x09, 0x00, 0x00, 0x00, 0x77}};

struct StartSessionCase {
  const char *Label;
  std::function<void(SessionState &)> Fill;
  Bytes Expected;  // the whole payload
};

TEST_F(SessionManagerCallsTest, BuildStartSession_Parameters_GoldenPayloads) {
  // Optional parameters carry the names 0 to 8 and go out in that order, each between F2 and F3.
  // Of the byte strings only the challenge is reversed, while the certificates and the signed hash
  // keep their memory order.
  const StartSessionCase Cases[] = {
      {"SID with its credential, reversed",
       [](SessionState &S) {
         S.HostChallenge = kAbc;
         S.HostChallengeLength = sizeof(kAbc);
         S.HostSigningAuthority = kSidUid;
       },
       Concat({kAdminSpHead,
               {0xF2, 0x00, 0xA3, 0x63, 0x62, 0x61, 0xF3, 0xF2, 0x03, 0xA8, 0x00, 0x00, 0x00, 0x09, 0x00, 0x00,
                0x00, 0x06, 0xF3},
               kTail})},
      {"all-zero signing authority is left out",
       [](SessionState &S) {
         S.HostChallenge = kAbc;
         S.HostChallengeLength = sizeof(kAbc);
       },
       Concat({kAdminSpHead, {0xF2, 0x00, 0xA3, 0x63, 0x62, 0x61, 0xF3}, kTail})},
      {"empty challenge",
       [](SessionState &S) {
         // The pointer decides whether the challenge is present, so a length of 0 still sends the
         // parameter, with the empty sequence A0 as its value.
         S.HostChallenge = kAbc;
         S.HostChallengeLength = 0;
       },
       Concat({kAdminSpHead, {0xF2, 0x00, 0xA0, 0xF3}, kTail})},
      {"session timeout 30",
       [](SessionState &S) { S.SessionTimeout = &kThirty; },
       Concat({kAdminSpHead, {0xF2, 0x05, 0x88, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x1E, 0xF3}, kTail})},
      {"HostSessionID and Write keep their low six bits only",
       [](SessionState &S) {
         // With only six bits kept, 0x41 becomes 0x01, the same value that FillStartSession sets,
         // so the expected bytes are those of a plain call.
         S.HostSessionID = 0x41;
         S.Write = 0x41;
       },
       Concat({kAdminSpHead, kTail})},
      {"every parameter, in ascending order",
       [](SessionState &S) {
         S.HostChallenge = kTwo;
         S.HostChallengeLength = sizeof(kTwo);
         S.HostExchangeAuthority = kExchangeAuthority;
         S.HostExchangeCert = kExchangeCert;
         S.HostExchangeCertLength = sizeof(kExchangeCert);
         S.HostSigningAuthority = kAdmin1Uid;
         S.HostSigningCert = kSigningCert;
         S.HostSigningCertLength = sizeof(kSigningCert);
         S.SessionTimeout = &kBigTimeout;
         S.TransTimeout = &kTransTimeout;
         S.InitialCredit = &kCredit;
         S.SignedHash = kHash;
         S.SignedHashLength = sizeof(kHash);
       },
       Concat({kAdminSpHead,
               {0xF2, 0x00, 0xA2, 0x02, 0x01, 0xF3},
               {0xF2, 0x01, 0xA8, 0x00, 0x00, 0x00, 0x09, 0x00, 0x00, 0x00, 0x77, 0xF3},
               {0xF2, 0x02, 0xA2, 0xC1, 0xC2, 0xF3},
               {0xF2, 0x03, 0xA8, 0x00, 0x00, 0x00, 0x09, 0x00, 0x01, 0x00, 0x01, 0xF3},
               {0xF2, 0x04, 0xA1, 0xD1, 0xF3},
               {0xF2, 0x05, 0x88, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0xF3},
               {0xF2, 0x06, 0x88, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x05, 0xF3},
               {0xF2, 0x07, 0x88, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0xF3},
               {0xF2, 0x08, 0xA3, 0xE1, 0xE2, 0xE3, 0xF3},
               kTail})},
  };
  for (const StartSessionCase &C : Cases) {
    SCOPED_TRACE(C.Label);
    Session = {};
    FillStartSession(kAdminSpUid);
    C.Fill(Session);
    UseBuffer(512);
    ASSERT_EQ(BuildStartSession(&Context, Buffer, Size, &Session), EFI_SUCCESS);
    EXPECT_BYTES(FinishedPayload(), C.Expected);
  }
}

struct LongCredentialCase {
  size_t Length;
  EFI_STATUS Expected;
};

TEST_F(SessionManagerCallsTest, BuildStartSession_LongCredential_FillsTheBufferOrFailsWhole) {
  // Around a credential of L bytes the message has 56 header bytes, 31 bytes of call start, 5 for
  // F2, the name, a two-byte atom header and F3, and 7 to end. L = 413 gives exactly 512 with no
  // pad. With 414 the body ends at 508 and the status list would reach 513. With 420 the F3 takes
  // the last byte and leaves no room for F1.
  const LongCredentialCase Cases[] = {
      {413, EFI_SUCCESS},           // ends exactly at byte 512
      {414, EFI_BUFFER_TOO_SMALL},  // the body fits, the status list and pad do not
      {420, EFI_BUFFER_TOO_SMALL},  // the closing tokens do not fit
      {600, EFI_BUFFER_TOO_SMALL},  // the credential itself does not fit
  };
  for (const LongCredentialCase &C : Cases) {
    SCOPED_TRACE(testing::Message() << "credential of " << C.Length);
    UseBuffer(512);
    Session = {};
    FillStartSession(kAdminSpUid);
    Bytes Credential(C.Length, 0x5A);
    Session.HostChallenge = Credential.data();
    Session.HostChallengeLength = Credential.size();
    // Counted in each case after the test's own setup, so a difference afterwards comes from the
    // builder.
    const size_t LiveBefore = Firmware.LiveAllocationCount();
    EXPECT_EQ(BuildStartSession(&Context, Buffer, Size, &Session), C.Expected);
    if (C.Expected == EFI_SUCCESS) {
      // The length leaves out the 20-byte ComPacket header, so 492 means that the message ends at
      // byte 512.
      EXPECT_EQ(ComPacketLength(), 492u);
      EXPECT_BYTES(Bytes(Buffer + 505, Buffer + 512), kTail);
    }
    EXPECT_TRUE(GuardIntact());
    // Checked for refused calls as well, because an early return must release the copy too.
    EXPECT_EQ(Firmware.LiveAllocationCount(), LiveBefore) << "the reversed copy is freed";
  }
}

TEST_F(SessionManagerCallsTest, BuildStartSession_CredentialCopyUnavailable_OutOfResources) {
  FillStartSession(kAdminSpUid);
  // A challenge is set because the allocation made to fail below is the one for its reversed copy.
  Session.HostChallenge = kAbc;
  Session.HostChallengeLength = sizeof(kAbc);
  Firmware.FailAllocationAttempt(1);
  EXPECT_EQ(BuildStartSession(&Context, Buffer, Size, &Session), EFI_OUT_OF_RESOURCES);
}

}  // namespace
