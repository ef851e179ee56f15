// The target's reading of PDUs and text keys: every length checked before
// anything is read, and anything an initiator may not send refused.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sim/iscsi/IscsiPdu.h"

namespace {

using iscsi::ParsePdu;
using iscsi::ParseResult;
using iscsi::Pdu;

// A 48-byte basic header segment: opcode byte, the final bit in byte 1, the AHS length in 4-byte
// words in byte 4 and the data length in bytes 5 to 7.
std::vector<uint8_t> Header(uint8_t Byte0, uint8_t AhsWords, uint32_t DataLength) {
  std::vector<uint8_t> B(48, 0);
  B[0] = Byte0;
  B[1] = 0x80;
  B[4] = AhsWords;
  iscsi::PutBe24(&B[5], DataLength);
  return B;
}

TEST(IscsiPdu, TakesOnePduFromTheFrontWithItsPaddingAndAhs) {
  // A SCSI command with one 8-byte AHS and 5 data bytes (3 of padding).
  std::vector<uint8_t> B = Header(0x01, 2, 5);
  B.insert(B.end(), {0x00, 0x04, 0x02, 0x00, 1, 2, 3, 4});
  B.insert(B.end(), {'h', 'e', 'l', 'l', 'o', 0, 0, 0});
  B.push_back(0xAB);  // the next PDU's first byte
  Pdu P;
  size_t Consumed = 0;
  std::string Error;
  ASSERT_EQ(ParsePdu(B.data(), B.size(), &P, &Consumed, &Error), ParseResult::kComplete) << Error;
  // The padding counts as consumed, the next PDU's byte does not: 64 of the 65 bytes.
  EXPECT_EQ(Consumed, 48u + 8 + 8);
  EXPECT_EQ(P.Ahs.size(), 8u);
  EXPECT_EQ(std::string(P.Data.begin(), P.Data.end()), "hello");
  // A stream can break off anywhere, so each prefix from 0 to 63 bytes has to ask for more and not
  // be called malformed.
  for (size_t Short = 0; Short < Consumed; Short++) {
    EXPECT_EQ(ParsePdu(B.data(), Short, &P, &Consumed, &Error), ParseResult::kNeedMore) << Short;
  }
}

TEST(IscsiPdu, RefusesWhatAnInitiatorMayNotSend) {
  struct Case {
    const char *What;
    std::vector<uint8_t> Bytes;
  };
  // Appends an AHS. In the last case below its length field of 5 means 3 + 5 = 8 bytes, while one
  // word in the header leaves room for 4.
  auto WithAhs = [](std::vector<uint8_t> B, std::vector<uint8_t> Ahs) {
    B.insert(B.end(), Ahs.begin(), Ahs.end());
    return B;
  };
  std::vector<Case> Cases = {
      {"reserved bit", Header(0x81, 0, 0)},
      {"target opcode", Header(0x21, 0, 0)},
      {"unknown opcode", Header(0x1F, 0, 0)},
      {"data over the limit", Header(0x00, 0, iscsi::kMaxRecvDataSegment + 1)},
      {"AHS on a NOP-Out", Header(0x00, 1, 0)},
      {"data on a task management request", Header(0x02, 0, 4)},
      {"data on a logout", Header(0x06, 0, 1)},
      {"data on a SNACK", Header(0x10, 0, 4)},
      {"login without the immediate bit", Header(0x03, 0, 0)},
      {"AHS of length 0", WithAhs(Header(0x01, 1, 0), {0, 0, 1, 0})},
      {"AHS longer than the total", WithAhs(Header(0x01, 1, 0), {0, 5, 1, 0})},
  };
  for (const Case &C : Cases) {
    Pdu P;
    size_t Consumed = 0;
    std::string Error;
    std::vector<uint8_t> B = C.Bytes;
    // Zeros up to at least 56 bytes complete the short cases, so that the answer cannot be
    // kNeedMore merely for lack of bytes. The data over the limit never arrives: it has to be
    // refused from the header alone.
    B.resize(std::max<size_t>(B.size(), 48 + 8), 0);
    EXPECT_EQ(ParsePdu(B.data(), B.size(), &P, &Consumed, &Error), ParseResult::kMalformed) << C.What;
    EXPECT_FALSE(Error.empty()) << C.What;
  }
}

TEST(IscsiPdu, SerializeSetsTheLengthAndPadsTheData) {
  Pdu P;
  P.Bhs[0] = iscsi::kOpNopIn;
  P.Data = {1, 2, 3, 4, 5};
  // The test leaves the length in the header at zero; Serialize derives it from Data. Five bytes
  // end at offset 52, so 53 to 55 are padding.
  std::vector<uint8_t> B = iscsi::Serialize(P);
  ASSERT_EQ(B.size(), 48u + 8);
  EXPECT_EQ(iscsi::Be24(&B[5]), 5u);
  EXPECT_EQ(B[53], 0);
  EXPECT_EQ(B[55], 0);
}

TEST(IscsiTextKeys, ReadsPairsAndRefusesBrokenText) {
  auto Bytes = [](const std::string &S) { return std::vector<uint8_t>(S.begin(), S.end()); };
  iscsi::TextKeys Keys;
  // The length has to be given because the text contains NULs. 15 also takes in the literal's own
  // terminator, which leaves one empty entry after B and one at the end; both are skipped, hence
  // three keys.
  ASSERT_EQ(iscsi::ParseTextKeys(Bytes(std::string("A=1\0B=\0\0C=x=y\0", 15)), &Keys), "");
  ASSERT_EQ(Keys.size(), 3u);
  EXPECT_EQ(Keys[1], (std::pair<std::string, std::string>("B", "")));
  // Only the first '=' separates key from value.
  EXPECT_EQ(Keys[2], (std::pair<std::string, std::string>("C", "x=y")));

  std::string Many;
  // One key more than the 256 allowed, each of them valid by itself.
  for (int I = 0; I < 257; I++) Many += "K" + std::to_string(I) + "=v" + std::string(1, '\0');
  struct Case {
    const char *What;
    std::string Text;
  } Cases[] = {
      {"no final NUL", "A=1"},
      {"no '='", std::string("A\0", 2)},
      {"empty key", std::string("=1\0", 3)},
      {"key over 63", std::string(64, 'k') + std::string("=1\0", 3)},
      {"value over 8192", "A=" + std::string(8193, 'v') + std::string(1, '\0')},
      {"over 256 keys", Many},
  };
  for (const Case &C : Cases) EXPECT_NE(iscsi::ParseTextKeys(Bytes(C.Text), &Keys), "") << C.What;
}

}  // namespace
