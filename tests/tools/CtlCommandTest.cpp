// drivesecctl's command line: what each line means, and the sentence a bad
// line gets before anything reaches a drive.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tools/console/CtlCommand.h"

namespace {

// Error is null when the line was accepted; Command holds an operation to run only in that case.
struct Parsed {
  const char *Error;
  CtlCommand Command;
};

// Args starts at the command word, with no program name before it. An empty vector passes an Argc
// of 0, and the parser then returns before it reads Argv, so whatever data() gives is not
// followed.
Parsed Parse(std::vector<const char *> Args) {
  Parsed P{};
  P.Error = ParseCtlCommand(Args.size(), Args.data(), &P.Command);
  return P;
}

// "unlock --help" expects kCtlHelp with drive 0, because a help word wins before the command is
// looked up. "unlock --admin 1" and "unlock 1" give the same result: User is FALSE unless --user
// was typed.
TEST(CtlCommand, GoodLinesGiveOperationDriveAndRole) {
  struct Case {
    std::vector<const char *> Args;
    CtlOp Op;
    UINT32 Drive;
    BOOLEAN User;
  } Cases[] = {
      {{"help"}, kCtlHelp, 0, FALSE},
      {{"-h"}, kCtlHelp, 0, FALSE},
      {{"--HELP"}, kCtlHelp, 0, FALSE},
      {{"/?"}, kCtlHelp, 0, FALSE},
      {{"unlock", "--help"}, kCtlHelp, 0, FALSE},
      {{"LIST"}, kCtlList, 0, FALSE},
      {{"Unlock", "--USER", "2"}, kCtlUnlock, 2, TRUE},
      {{"list"}, kCtlList, 0, FALSE},
      {{"status", "2"}, kCtlStatus, 2, FALSE},
      {{"provision", "1"}, kCtlProvision, 1, FALSE},
      {{"set-password", "--admin", "3"}, kCtlSetPassword, 3, FALSE},
      {{"set-password", "1", "--user"}, kCtlSetPassword, 1, TRUE},
      {{"unlock", "12"}, kCtlUnlock, 12, FALSE},
      {{"unlock", "--user", "1"}, kCtlUnlock, 1, TRUE},
      {{"unlock", "--admin", "1"}, kCtlUnlock, 1, FALSE},
      {{"disable", "--user", "2"}, kCtlDisable, 2, TRUE},
      {{"block-sid", "1"}, kCtlBlockSid, 1, FALSE},
      {{"psid-revert", "3"}, kCtlPsidRevert, 3, FALSE},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.Args[0]);
    Parsed P = Parse(C.Args);
    // ASSERT leaves the test here, since after a refusal Command holds only defaults and the
    // checks below would mislead.
    ASSERT_EQ(P.Error, nullptr) << P.Error;
    EXPECT_EQ(P.Command.Op, C.Op);
    EXPECT_EQ(P.Command.Drive, C.Drive);
    EXPECT_EQ(P.Command.User, C.User);
  }
}

// The phrase shows which check refused the line. "-1" starts with a dash, so it fails as an option
// before its digits are looked at, while "1000" fails as a number on its fourth digit.
TEST(CtlCommand, BadLinesAreRefusedWithTheirReason) {
  struct Case {
    std::vector<const char *> Args;
    const char *Says;  // a phrase of the sentence
  } Cases[] = {
      {{}, "No command given"},
      {{"unlok", "1"}, "Unknown command"},
      {{"list", "1"}, "takes no arguments"},
      {{"unlock"}, "Missing drive number"},
      {{"unlock", "--user"}, "Missing drive number"},
      {{"unlock", "0"}, "not a drive number"},
      {{"unlock", "x1"}, "not a drive number"},
      {{"unlock", "1a"}, "not a drive number"},
      {{"unlock", "1000"}, "not a drive number"},
      {{"unlock", "-1"}, "Unknown option"},
      {{"unlock", "1", "my-password"}, "Passwords are asked for"},
      {{"status", "--user", "1"}, "Unknown option"},
      {{"provision", "--admin", "1"}, "Unknown option"},
      {{"set-password", "1"}, "needs --admin or --user"},
      {{"set-password", "--admin", "--user", "1"}, "not both"},
      {{"psid-revert", "1", "PSID0123456789ABCDEF0123456789AB"}, "Too many arguments"},
  };
  for (const Case &C : Cases) {
    Parsed P = Parse(C.Args);
    // The first case has no Args[0] to print. A null Error must stop the test, because building a
    // std::string from null is undefined.
    ASSERT_NE(P.Error, nullptr) << (C.Args.empty() ? "(none)" : C.Args[0]);
    EXPECT_NE(std::string(P.Error).find(C.Says), std::string::npos) << P.Error;
  }
}

// Both a prefix such as "ye" and a longer word such as "yess" fail, as the comparison must reach
// the end of both strings together.
TEST(CtlCommand, OnlyYesInAnyCaseConfirms) {
  for (const char *Yes : {"yes", "YES", "Yes", "yEs"}) EXPECT_TRUE(IsYes(Yes)) << Yes;
  for (const char *No : {"", "no", "y", "ye", "yess", "yes ", " yes", "oui"}) EXPECT_FALSE(IsYes(No)) << No;
}

// Comparing each entry with those before it covers all 105 pairs of the 15 statuses. A status
// added elsewhere is checked only once it is listed here.
TEST(CtlCommand, EveryOutcomeHasItsOwnExitStatus) {
  const EFI_STATUS Exits[] = {kCtlExitBadLine,     kCtlExitUnsupported, kCtlExitBadEntry,   kCtlExitNotProvisioned,
                              kCtlExitDeviceError, kCtlExitSidBlocked,  kCtlExitNoMemory,   kCtlExitNoDrive,
                              kCtlExitRefused,     kCtlExitDriveGone,   kCtlExitNoUser,     kCtlExitOwned,
                              kCtlExitCancelled,   kCtlExitDriveRefused, kCtlExitLockedOut};
  for (size_t I = 0; I < sizeof(Exits) / sizeof(Exits[0]); I++) {
    EXPECT_NE(Exits[I], EFI_SUCCESS);
    for (size_t J = 0; J < I; J++) EXPECT_NE(Exits[I], Exits[J]) << I << " " << J;
  }
}

TEST(CtlCommand, DriveNumberMustNameAnAttachedDrive) {
  EXPECT_EQ(CheckCtlDrive(1, 3), nullptr);
  EXPECT_EQ(CheckCtlDrive(3, 3), nullptr);
  EXPECT_NE(std::string(CheckCtlDrive(4, 3)).find("no drive with that number"), std::string::npos);
  EXPECT_NE(std::string(CheckCtlDrive(1, 0)).find("No drive is attached"), std::string::npos);
}

TEST(CtlCommand, ShellArgumentsNarrowToPrintableAscii) {
  char Out[kCtlArgumentMax + 1];
  EXPECT_TRUE(NarrowCtlArgument(u"--user", Out));
  EXPECT_STREQ(Out, "--user");
  EXPECT_FALSE(NarrowCtlArgument(u"dr\u00e9", Out));
  // The "dr" copied before the refused character must not stay behind.
  EXPECT_STREQ(Out, "");
  EXPECT_FALSE(NarrowCtlArgument(u"a\tb", Out));
  // Exactly kCtlArgumentMax characters fit, with the terminator in the extra byte of Out; one more
  // is refused.
  std::u16string Long(kCtlArgumentMax, u'1');
  EXPECT_TRUE(NarrowCtlArgument(Long.c_str(), Out));
  Long += u'1';
  EXPECT_FALSE(NarrowCtlArgument(Long.c_str(), Out));
}

}  // namespace
