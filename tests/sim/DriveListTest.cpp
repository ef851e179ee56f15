// The simulated storage driver's list of drives, as a person writes it.
#include <gtest/gtest.h>

#include <string>

#include "sim/drive/DriveList.h"

namespace {

const std::string kPsid1 = "OPAL2-KIND1-PSID-000000000000001";
const std::string kPsid3 = "PYRITE2-KIND3-PSID-0000000000003";

struct Parsed {
  const char *Problem;
  sim::DriveList List;
  uint32_t Line;
};

// Problem stays null when the text is accepted. P starts zeroed, so Line and Count read 0 unless
// the parser writes them.
Parsed Parse(const std::string &Text) {
  Parsed P{};
  P.Problem = sim::ParseDriveList(Text.data(), (uint32_t)Text.size(), &P.List, &P.Line);
  return P;
}

TEST(DriveList, LinesGiveSscKindAndPsid) {
  // One text mixes the forms a person may type: a comment, CRLF and bare LF endings, an empty
  // line, leading spaces, a tab as separator and a last line without a newline.
  Parsed P = Parse("# the drives\r\n\nopal2 1 " + kPsid1 + "\r\n  pyrite2\t3 " + kPsid3);
  ASSERT_EQ(P.Problem, nullptr) << P.Problem;
  ASSERT_EQ(P.List.Count, 2u);
  EXPECT_EQ(P.List.Drives[0].Ssc, sim::kSscOpal2);
  EXPECT_EQ(P.List.Drives[0].Kind, 1u);
  // The length is given as 32, so the comparison does not rely on a terminator after the PSID.
  EXPECT_EQ(std::string((const char *)P.List.Drives[0].Psid, 32), kPsid1);
  EXPECT_EQ(P.List.Drives[1].Ssc, sim::kSscPyrite2);
  EXPECT_EQ(P.List.Drives[1].Kind, 3u);
  EXPECT_EQ(std::string((const char *)P.List.Drives[1].Psid, 32), kPsid3);
}

TEST(DriveList, TheDefaultsAreOneDriveOfEachKind) {
  Parsed P = Parse(std::string(sim::kDefaultDriveList, sim::kDefaultDriveListLength));
  ASSERT_EQ(P.Problem, nullptr) << P.Problem;
  ASSERT_EQ(P.List.Count, 3u);
  EXPECT_EQ(P.List.Drives[0].Ssc, sim::kSscOpal2);
  EXPECT_EQ(P.List.Drives[1].Ssc, sim::kSscOpalite);
  EXPECT_EQ(P.List.Drives[2].Ssc, sim::kSscPyrite2);
  for (uint32_t I = 0; I < 3; I++) EXPECT_EQ(P.List.Drives[I].Kind, I + 1);
}

TEST(DriveList, BadLinesNameTheirLineAndKeepNothing) {
  struct Case {
    std::string Text;
    uint32_t Line;
    const char *Says;
  } Cases[] = {
      {"opal1 1 " + kPsid1, 1, "unknown SSC"},
      {"# x\nopal2 4 " + kPsid1, 2, "kind is 1, 2 or 3"},
      {"opal2 12 " + kPsid1, 1, "kind is 1, 2 or 3"},
      {"opal2 1 " + kPsid1.substr(1), 1, "32 characters"},
      {"opal2 1 " + kPsid1 + "X", 1, "32 characters"},
      {"opal2 1 " + kPsid1 + " extra", 1, "SSC, kind and PSID only"},
      {"opal2 1 " + kPsid1 + "\npyrite2 1 " + kPsid3, 2, "one drive per kind"},
      {"opal2 1", 1, "32 characters"},
      {"\n# nothing\n", 2, "no drive listed"},
  };
  for (const Case &C : Cases) {
    Parsed P = Parse(C.Text);
    // This must stop the test on null, since the next check builds a std::string from Problem.
    ASSERT_NE(P.Problem, nullptr) << C.Text;
    EXPECT_NE(std::string(P.Problem).find(C.Says), std::string::npos) << P.Problem;
    EXPECT_EQ(P.Line, C.Line) << C.Text;
    EXPECT_EQ(P.List.Count, 0u);
  }
}

}  // namespace
