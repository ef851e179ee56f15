// Typing a password at the console, key by key.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tools/console/SecretEntry.h"

namespace {

// Results has one entry per key, so Results[N] answers the key at index N of the string.
struct Typed {
  SecretLine Line;
  std::vector<SecretKey> Results;
};

// Feeds printable text; '\b' is backspace, '\r' Enter, '\x1b' Esc (a scan
// code), '\x03' Ctrl-C.
Typed Type(const std::string &Keys) {
  Typed T;
  StartSecretLine(&T.Line);
  for (char C : Keys) {
    if (C == '\x1b') {
      // Esc arrives as a scan code, so the character is 0.
      T.Results.push_back(FeedSecretKey(&T.Line, 0, kScanEsc));
    } else {
      // Going through unsigned char keeps a byte above 0x7F from being sign-extended where char is
      // signed.
      T.Results.push_back(FeedSecretKey(&T.Line, (CHAR16)(unsigned char)C, 0));
    }
  }
  return T;
}

TEST(SecretEntry, KeysEditTheLineAndSayWhatToEcho) {
  // The line goes a, ab, a, ac, a, empty. The third backspace in a row finds nothing to erase and
  // is ignored; then d is added, and Enter ends the line without being stored.
  Typed T = Type("ab\bc\b\b\bd\r");
  EXPECT_EQ(std::string(T.Line.Text, T.Line.Length), "d");
  std::vector<SecretKey> Expected = {kSecretAdded,  kSecretAdded,   kSecretErased, kSecretAdded, kSecretErased,
                                     kSecretErased, kSecretIgnored, kSecretAdded,  kSecretDone};
  EXPECT_EQ(T.Results, Expected);
  EXPECT_EQ(PasswordProblem(&T.Line), nullptr);
  EXPECT_EQ(Type("x\x1b").Results.back(), kSecretSkip);
  EXPECT_EQ(Type("x\x03").Results.back(), kSecretCancel);
  EXPECT_EQ(Type("\t").Results.back(), kSecretIgnored);
}

TEST(SecretEntry, ThirtyTwoCharactersFitAndTheThirtyThirdSpoilsTheLine) {
  Typed Full = Type(std::string(32, 'p'));
  EXPECT_EQ(Full.Line.Length, 32u);
  EXPECT_EQ(PasswordProblem(&Full.Line), nullptr);

  Typed Over = Type(std::string(34, 'p') + "\b");
  // Results counts from 0, so this is the answer to the 33rd character.
  EXPECT_EQ(Over.Results[32], kSecretTooLong);
  EXPECT_EQ(Over.Results[33], kSecretIgnored);  // said once
  EXPECT_EQ(Over.Results[34], kSecretIgnored);  // backspace cannot mend it
  EXPECT_NE(std::string(PasswordProblem(&Over.Line)).find("at most 32"), std::string::npos);
  Typed Empty = Type("");
  EXPECT_NE(std::string(PasswordProblem(&Empty.Line)).find("cannot be empty"), std::string::npos);
}

TEST(SecretEntry, PsidMustHaveExactlyThirtyTwoCharacters) {
  Typed Good = Type(std::string(32, 'P'));
  EXPECT_EQ(PsidProblem(&Good.Line), nullptr);
  // 33 has to fail as well, although no more than 32 characters fit.
  for (size_t N : {0, 31, 33}) {
    Typed Bad = Type(std::string(N, 'P'));
    EXPECT_NE(PsidProblem(&Bad.Line), nullptr) << N;
  }
}

TEST(SecretEntry, LinesCompareByContentAndWipeToZero) {
  // C differs from A in its last character only and D is a prefix of A, so both the length and the
  // whole content must count.
  Typed A = Type("same"), B = Type("same"), C = Type("sama"), D = Type("sam");
  EXPECT_TRUE(SameSecret(&A.Line, &B.Line));
  EXPECT_FALSE(SameSecret(&A.Line, &C.Line));
  EXPECT_FALSE(SameSecret(&A.Line, &D.Line));
  WipeSecretLine(&A.Line);
  // Reads the struct as raw bytes, so its other fields must be zero too, not just the text.
  const unsigned char *Bytes = (const unsigned char *)&A.Line;
  for (size_t I = 0; I < sizeof(A.Line); I++) EXPECT_EQ(Bytes[I], 0) << I;
}

}  // namespace
