// What a person reads about a drive and about the outcome of a command.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tools/console/DriveText.h"

namespace {

// The longest description, 46 characters with the SID part, fits in Out uncut.
std::string Status(UINT16 Word) {
  char Out[64];
  DescribeStatusWord(Word, Out, sizeof(Out));
  return Out;
}

TEST(DriveText, StatusWordsInWords) {
  EXPECT_EQ(Status(0x0000), "no locking support");
  EXPECT_EQ(Status(0x0001), "not provisioned (no password set)");
  EXPECT_EQ(Status(0x0003), "unlocked");
  EXPECT_EQ(Status(0x0007), "locked");
  EXPECT_EQ(Status(0x000F), "locked, SID blocked");
  // "locked" and its NUL take exactly 7 bytes. With a size of 4 only three characters remain,
  // although the array is longer.
  char Small[7];
  DescribeStatusWord(0x0007, Small, sizeof(Small));
  EXPECT_STREQ(Small, "locked");
  DescribeStatusWord(0x0003, Small, 4);
  EXPECT_STREQ(Small, "unl");
}

TEST(DriveText, CapabilityWordsInWords) {
  EXPECT_EQ(std::string(DescribeCapabilities(0xA)), "no password set");
  EXPECT_EQ(std::string(DescribeCapabilities(0x3000A)), "administrator and user password set");
  EXPECT_EQ(std::string(DescribeCapabilities(0x1000A)), "administrator password set, no user password");
  // 0x1001A and 0x1000A differ in one bit, and the two must not read alike.
  EXPECT_NE(std::string(DescribeCapabilities(0x1001A)).find("not yet known"), std::string::npos);
  EXPECT_NE(std::string(DescribeCapabilities(0x5)).find("not a value"), std::string::npos);
}

// Builds a response of 48 header bytes followed by the descriptors. The first four bytes hold,
// most significant first, the number of bytes after them; LengthAdjust makes that number untrue.
std::vector<UINT8> Discovery(std::vector<std::vector<UINT8>> Descriptors, int LengthAdjust = 0) {
  std::vector<UINT8> R(48, 0);
  for (auto &D : Descriptors) R.insert(R.end(), D.begin(), D.end());
  UINT32 Length = (UINT32)(R.size() - 4 + LengthAdjust);
  R[0] = (UINT8)(Length >> 24);
  R[1] = (UINT8)(Length >> 16);
  R[2] = (UINT8)(Length >> 8);
  R[3] = (UINT8)Length;
  return R;
}

TEST(DriveText, SscFromDiscoveryLastClassWinsAndWalkStaysInBounds) {
  // The fourth byte of a descriptor counts the bytes after its first four: 0x0C makes Tper 16
  // bytes long and puts Opal at 48 + 16 = 64. Code 0x0001 is no SSC, so Tper alone gives 0.
  std::vector<UINT8> Tper = {0x00, 0x01, 0x10, 0x0C, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  std::vector<UINT8> Opal = {0x02, 0x03, 0x10, 0x04, 0x07, 0xFE, 0, 1};
  std::vector<UINT8> Pyrite2 = {0x03, 0x03, 0x10, 0x04, 0x07, 0xFE, 0, 1};
  auto Opal2 = Discovery({Tper, Opal});
  EXPECT_EQ(SscOfDiscovery(Opal2.data(), Opal2.size()), 0x0203);
  auto Both = Discovery({Opal, Pyrite2});
  EXPECT_EQ(SscOfDiscovery(Both.data(), Both.size()), 0x0303);
  auto None = Discovery({Tper});
  EXPECT_EQ(SscOfDiscovery(None.data(), None.size()), 0);
  // A Length past the buffer stops at its end; a short buffer gives none.
  auto Lying = Discovery({Tper, Opal}, 4000);
  EXPECT_EQ(SscOfDiscovery(Lying.data(), Lying.size()), 0x0203);
  EXPECT_EQ(SscOfDiscovery(Opal2.data(), 47), 0);
  // A descriptor is named when its 4-byte header lies inside the buffer.
  std::vector<UINT8> Cut = Discovery({Tper, Opal});
  // 72 bytes become 68, which still holds Opal's header at 64 to 67 but none of its data. With one
  // byte less the header is incomplete.
  Cut.resize(Cut.size() - 4);
  EXPECT_EQ(SscOfDiscovery(Cut.data(), Cut.size()), 0x0203);
  Cut.resize(Cut.size() - 1);
  EXPECT_EQ(SscOfDiscovery(Cut.data(), Cut.size()), 0);
  EXPECT_EQ(std::string(SscName(0x0301)), "Opalite");
  EXPECT_EQ(std::string(SscName(0x0200)), "unknown SSC");
}

TEST(DriveText, RefusalsSayWhatTheyMeanAndHowToGoOn) {
  // Both statuses mean the password was not taken, but only the second calls for a power cycle, so
  // they need different sentences.
  std::string Wrong = OutcomeSentence(kCtlUnlock, EFI_ACCESS_DENIED);
  std::string LockedOut = OutcomeSentence(kCtlUnlock, EFI_ABORTED);
  EXPECT_NE(Wrong.find("refused the password"), std::string::npos);
  EXPECT_NE(LockedOut.find("power-cycled"), std::string::npos);
  EXPECT_NE(std::string(OutcomeSentence(kCtlPsidRevert, EFI_INVALID_PARAMETER)).find("PSID"), std::string::npos);
  EXPECT_NE(std::string(OutcomeSentence(kCtlUnlock, EFI_SUCCESS)).find("unlocked"), std::string::npos);
  EXPECT_NE(std::string(OutcomeSentence(kCtlPsidRevert, EFI_SUCCESS)).find("factory"), std::string::npos);
  EXPECT_NE(std::string(OutcomeSentence(kCtlBlockSid, EFI_DEVICE_ERROR)).find("error"), std::string::npos);
}

TEST(DriveText, AppendStaysInsideTheBuffer) {
  // Out starts as an empty string because AppendText looks for the NUL to continue from. Seven
  // characters then fit, so the last three of "0x3000A" are dropped.
  char Out[8] = "";
  AppendText(Out, sizeof(Out), "abc");
  AppendHex(Out, sizeof(Out), 0x3000A);
  EXPECT_STREQ(Out, "abc0x30");
}

}  // namespace
