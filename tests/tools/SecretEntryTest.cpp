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

// Feeds text; '\b' is Ctrl-H, '\x7f' DEL, '\x01' the Delete key (a scan
// code, as the firmware hands DEL from a serial terminal over), '\r' Enter,
// '\x1b' Esc (a scan code), '\x03' Ctrl-C, '\xe9' an e with an acute accent.
Typed Type(const std::string &Keys) {
  Typed T;
  StartSecretLine(&T.Line);
  for (char C : Keys) {
    if (C == '\x1b') {
      T.Results.push_back(FeedSecretKey(&T.Line, 0, kScanEsc));
    } else if (C == '\x01') {
      T.Results.push_back(FeedSecretKey(&T.Line, 0, kScanDelete));
    } else {
      T.Results.push_back(FeedSecretKey(&T.Line, (CHAR16)(unsigned char)C, 0));
    }
  }
  return T;
}

TEST(SecretEntry, KeysEditTheLineAndSayWhatToEcho) {
  Typed T = Type("ab\bc\x7f\x01\bd\r");
  EXPECT_EQ(std::string(T.Line.Text, T.Line.Length), "d");
  std::vector<SecretKey> Expected = {kSecretAdded,  kSecretAdded,   kSecretErased, kSecretAdded, kSecretErased,
                                     kSecretErased, kSecretIgnored, kSecretAdded,  kSecretDone};
  EXPECT_EQ(T.Results, Expected);
  EXPECT_EQ(PasswordProblem(&T.Line), nullptr);
  EXPECT_EQ(Type("x\x1b").Results.back(), kSecretSkip);
  EXPECT_EQ(Type("x\x03").Results.back(), kSecretCancel);
  EXPECT_EQ(Type("\t").Results.back(), kSecretNotAscii);  // a control key is not taken either, and said
  EXPECT_EQ(FeedSecretKey(&T.Line, 0, 0x01), kSecretIgnored);  // an arrow key: no character at all
}

TEST(SecretEntry, KeysNotTakenAreSaidAndLeaveTheLineEditable) {
  // "café": the e with the accent is refused as it is typed, not dropped unseen.
  Typed Cafe = Type("caf\xe9");
  EXPECT_EQ(Cafe.Results.back(), kSecretNotAscii);
  EXPECT_EQ(std::string(Cafe.Line.Text, Cafe.Line.Length), "caf");
  EXPECT_NE(std::string(RefusedKeySentence(kSecretNotAscii)).find("ASCII"), std::string::npos);
  EXPECT_EQ(FeedSecretKey(&Cafe.Line, 0x20AC, 0), kSecretNotAscii);  // the euro sign too

  Typed Full = Type(std::string(32, 'p'));
  EXPECT_EQ(Full.Line.Length, 32u);
  EXPECT_EQ(PasswordProblem(&Full.Line), nullptr);
  // Past the 32nd every key is refused, and Backspace, in each of its forms,
  // still edits what was taken.
  Typed Over = Type(std::string(34, 'p') + "\x7f\x01\bq\r");
  EXPECT_EQ(Over.Results[32], kSecretTooLong);
  EXPECT_EQ(Over.Results[33], kSecretTooLong);
  EXPECT_EQ(Over.Results[34], kSecretErased);
  EXPECT_EQ(Over.Results[35], kSecretErased);
  EXPECT_EQ(Over.Results[36], kSecretErased);
  EXPECT_EQ(Over.Results[37], kSecretAdded);
  EXPECT_EQ(std::string(Over.Line.Text, Over.Line.Length), std::string(29, 'p') + "q");
  EXPECT_NE(std::string(RefusedKeySentence(kSecretTooLong)).find("at most 32"), std::string::npos);
  Typed Empty = Type("");
  EXPECT_NE(std::string(PasswordProblem(&Empty.Line)).find("cannot be empty"), std::string::npos);
}

TEST(SecretEntry, PsidMustHaveExactlyThirtyTwoCharacters) {
  Typed Good = Type(std::string(32, 'P'));
  EXPECT_EQ(PsidProblem(&Good.Line), nullptr);
  for (size_t N : {0, 1, 31}) {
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
