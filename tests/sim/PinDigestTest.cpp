// The digest a sealed PIN is kept as, and how a sealed row answers.
#include <gtest/gtest.h>

#include <string>

#include "sim/drive/PinDigest.h"

namespace {

std::string Hex(const uint8_t *Bytes, size_t N) {
  std::string Out;
  for (size_t I = 0; I < N; I++) {
    Out += "0123456789abcdef"[Bytes[I] >> 4];
    Out += "0123456789abcdef"[Bytes[I] & 15];
  }
  return Out;
}

std::string Sha256Of(const std::string &A, const std::string &B) {
  uint8_t D[sim::kSha256Size];
  sim::Sha256Pair((const uint8_t *)A.data(), A.size(), (const uint8_t *)B.data(), B.size(), D);
  return Hex(D, sizeof(D));
}

TEST(PinDigest, Sha256KnownAnswersAcrossBlockBoundaries) {
  EXPECT_EQ(Sha256Of("", ""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(Sha256Of("a", "bc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  // 56 bytes: the length no longer fits the first block.
  EXPECT_EQ(Sha256Of("abcdbcdecdefdefgefghfghighijhijk", "ijkljklmklmnlmnomnopnopq"),
            "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
  EXPECT_EQ(Sha256Of(std::string(1000, 'a'), std::string(1, 'a')), Sha256Of(std::string(1001, 'a'), ""));
}

TEST(PinDigest, SealedRowMatchesOnlyItsPinAndKeepsNoBytes) {
  const uint8_t Salt[sim::kPinSaltSize] = {9, 8, 7, 6, 5, 4, 3, 2, 1, 0, 1, 2, 3, 4, 5, 6};
  sim::AuthorityRow Row = {};
  sim::StorePin(&Row, (const uint8_t *)"secret-pin", 10);
  sim::SealPin(&Row, Salt);
  EXPECT_TRUE(Row.PinSealed);
  for (uint8_t B : Row.Pin) EXPECT_EQ(B, 0);
  EXPECT_TRUE(sim::PinMatches(Row, (const uint8_t *)"secret-pin", 10));
  EXPECT_FALSE(sim::PinMatches(Row, (const uint8_t *)"secret-pi", 9));
  EXPECT_FALSE(sim::PinMatches(Row, (const uint8_t *)"secret-pin!", 11));
  EXPECT_FALSE(sim::PinMatches(Row, (const uint8_t *)"Secret-pin", 10));

  // The same PIN under another salt gives another digest; copies stay sealed.
  sim::AuthorityRow Other = {};
  sim::StorePin(&Other, (const uint8_t *)"secret-pin", 10);
  uint8_t Salt2[sim::kPinSaltSize] = {};
  sim::SealPin(&Other, Salt2);
  EXPECT_NE(Hex(Row.PinDigest, 32), Hex(Other.PinDigest, 32));
  sim::AuthorityRow Copy = {};
  sim::CopyPin(&Copy, Row);
  EXPECT_TRUE(sim::PinMatches(Copy, (const uint8_t *)"secret-pin", 10));

  // Setting a PIN again puts the row back in the clear.
  sim::StorePin(&Copy, (const uint8_t *)"new", 3);
  EXPECT_FALSE(Copy.PinSealed);
  EXPECT_TRUE(sim::PinMatches(Copy, (const uint8_t *)"new", 3));
}

}  // namespace
