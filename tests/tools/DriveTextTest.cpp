// What a person reads about a drive and about the outcome of a command.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tools/console/DriveText.h"

namespace {

// The text is copied into the returned string, so the local buffer may go out of scope.
std::string Status(UINT16 Word) {
  char Out[64];
  DescribeStatusWord(Word, Out, sizeof(Out));
  return Out;
}

// Each word here adds one bit to the one before: 0x1 locking support, 0x2 provisioned, 0x4 locked,
// 0x8 SID blocked. The sentence names the furthest state, so 0x0007 reads "locked" and not also
// "provisioned".
TEST(DriveText, StatusWordsInWords) {
  EXPECT_EQ(Status(0x0000), "no locking support");
  EXPECT_EQ(Status(0x0001), "not provisioned (no password set)");
  EXPECT_EQ(Status(0x0003), "unlocked");
  EXPECT_EQ(Status(0x0007), "locked");
  EXPECT_EQ(Status(0x000F), "locked, SID blocked");
  // Seven bytes hold "locked" and its terminator exactly. With a size of 4 the text is cut to
  // three characters and still terminated.
  char Small[7];
  DescribeStatusWord(0x0007, Small, sizeof(Small));
  EXPECT_STREQ(Small, "locked");
  DescribeStatusWord(0x0003, Small, 4);
  EXPECT_STREQ(Small, "unl");
}

// 0xA is the base value; 0x10000 adds the administrator password and 0x20000 the user password.
// With 0x10 set, as in 0x1001A, the text says that something is not yet known instead of denying a
// user password.
TEST(DriveText, CapabilityWordsInWords) {
  EXPECT_EQ(std::string(DescribeCapabilities(0xA)), "no password set");
  EXPECT_EQ(std::string(DescribeCapabilities(0x3000A)), "administrator and user password set");
  EXPECT_EQ(std::string(DescribeCapabilities(0x1000A)), "administrator password set, no user password");
  EXPECT_NE(std::string(DescribeCapabilities(0x1001A)).find("not yet known"), std::string::npos);
  EXPECT_NE(std::string(DescribeCapabilities(0x5)).find("not a value"), std::string::npos);
}

// Builds a discovery response: a 48-byte header, then the descriptors back to back. The first four
// bytes hold a big-endian length that does not count itself, so a 16-byte and an 8-byte descriptor
// make 72 bytes and a length of 68. LengthAdjust makes that field disagree with the real size.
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
  // Each descriptor starts with a two-byte feature code, and its fourth byte counts what follows
  // the 4-byte header: 0x0C makes 16 bytes in all, 0x04 makes 8. The walk needs that count to find
  // the next descriptor.
  std::vector<UINT8> Tper = {0x00, 0x01, 0x10, 0x0C, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  std::vector<UINT8> Opal = {0x02, 0x03, 0x10, 0x04, 0x07, 0xFE, 0, 1};
  std::vector<UINT8> Pyrite2 = {0x03, 0x03, 0x10, 0x04, 0x07, 0xFE, 0, 1};
  auto Opal2 = Discovery({Tper, Opal});
  EXPECT_EQ(SscOfDiscovery(Opal2.data(), Opal2.size()), 0x0203);
  // With two SSC descriptors present the later one is reported, here 0x0303 and not 0x0203.
  auto Both = Discovery({Opal, Pyrite2});
  EXPECT_EQ(SscOfDiscovery(Both.data(), Both.size()), 0x0303);
  auto None = Discovery({Tper});
  EXPECT_EQ(SscOfDiscovery(None.data(), None.size()), 0);
  // A Length past the buffer stops at its end; a short buffer gives none.
  auto Lying = Discovery({Tper, Opal}, 4000);
  EXPECT_EQ(SscOfDiscovery(Lying.data(), Lying.size()), 0x0203);
  // 47 is one byte less than the header, so no descriptor can be looked for.
  EXPECT_EQ(SscOfDiscovery(Opal2.data(), 47), 0);
  // A descriptor is named when its 4-byte header lies inside the buffer.
  std::vector<UINT8> Cut = Discovery({Tper, Opal});
  // 72 bytes become 68: the last descriptor keeps its header at offsets 64 to 67 and loses only
  // its data, so it still counts.
  Cut.resize(Cut.size() - 4);
  EXPECT_EQ(SscOfDiscovery(Cut.data(), Cut.size()), 0x0203);
  // At 67 bytes that header is itself cut, and the walk must not read its missing byte.
  Cut.resize(Cut.size() - 1);
  EXPECT_EQ(SscOfDiscovery(Cut.data(), Cut.size()), 0);
  EXPECT_EQ(std::string(SscName(0x0301)), "Opalite");
  EXPECT_EQ(std::string(SscName(0x0200)), "unknown SSC");
}

// A missing sentence makes this false, so it shows up as an ordinary failed expectation and not as
// a std::string built from null.
bool Says(const char *Sentence, const char *Phrase) {
  return Sentence != nullptr && std::string(Sentence).find(Phrase) != std::string::npos;
}

// The words read before anything is asked decide whether a secret could be
// of any use; each refusal names its cause and has its own exit status.
TEST(DriveText, TheDrivesStateRefusesWhatCannotWorkBeforeAnySecret) {
  // Blocked and Ent are single bits to be OR-ed onto a state: Factory | Blocked is 0x0009. The
  // other three are whole states.
  constexpr UINT16 Factory = 0x0001, Locked = 0x0007, Open = 0x0003, Blocked = 0x0008, Ent = 0x0200;
  // Unknown is NoUser with 0x10 added. A user unlock is refused under NoUser but goes on under
  // Unknown, because only the drive can then settle whether there is a user password.
  constexpr UINT32 NoPw = 0xA, NoUser = 0x1000A, Unknown = 0x1001A, WithUser = 0x3000A;
  struct Case {
    CtlOp Op;
    BOOLEAN User;
    UINT16 Status;
    UINT32 Caps;
    const char *Phrase;  // null: the operation goes on
    EFI_STATUS Exit;
  } Cases[] = {
      {kCtlProvision, FALSE, Factory | Blocked, NoPw, "SID authentication is blocked", kCtlExitSidBlocked},
      {kCtlProvision, FALSE, Locked, NoUser, "already provisioned", kCtlExitOwned},
      {kCtlProvision, FALSE, Factory, NoPw, nullptr, EFI_SUCCESS},
      {kCtlProvision, FALSE, 0x0000, NoPw, "does not support locking", kCtlExitUnsupported},
      {kCtlBlockSid, FALSE, Locked, NoUser, "The drive is owned", kCtlExitOwned},
      {kCtlBlockSid, FALSE, Factory | Blocked, NoPw, "already blocked", kCtlExitSidBlocked},
      {kCtlBlockSid, FALSE, Factory, NoPw, nullptr, EFI_SUCCESS},
      {kCtlUnlock, FALSE, Factory, NoPw, "not provisioned", kCtlExitNotProvisioned},
      {kCtlUnlock, TRUE, Locked, NoUser, "has no user password", kCtlExitNoUser},
      {kCtlUnlock, TRUE, Locked, Unknown, nullptr, EFI_SUCCESS},
      {kCtlUnlock, TRUE, Locked, WithUser, nullptr, EFI_SUCCESS},
      {kCtlSetPassword, FALSE, Factory, NoPw, "not provisioned", kCtlExitNotProvisioned},
      {kCtlSetPassword, TRUE, Open | Ent, NoUser, "Enterprise", kCtlExitUnsupported},
      {kCtlSetPassword, TRUE, Open, NoUser, nullptr, EFI_SUCCESS},
      {kCtlDisable, FALSE, Factory, NoPw, "not provisioned", kCtlExitNotProvisioned},
      {kCtlDisable, TRUE, Open, NoUser, "no user password", kCtlExitNoUser},
      {kCtlDisable, FALSE, Open | Ent, NoUser, "psid-revert", kCtlExitUnsupported},
      {kCtlDisable, FALSE, Open | Blocked, NoUser, "SID authentication is blocked", kCtlExitSidBlocked},
      {kCtlPsidRevert, FALSE, Locked | Blocked, NoUser, nullptr, EFI_SUCCESS},
  };
  // The table also fixes what must not be refused: psid-revert goes on even when the drive is
  // locked and SID is blocked, since it is the way out when nothing else works.
  for (const Case &C : Cases) {
    SCOPED_TRACE(testing::Message() << "op " << (int)C.Op << " user " << (int)C.User << " status " << C.Status);
    CtlOutcome O = StateOutcome(C.Op, C.User, C.Status, C.Caps);
    // No sentence goes together with EFI_SUCCESS, which tells the caller to carry on. Each refusal
    // must also say that nothing was sent.
    if (C.Phrase == nullptr) {
      EXPECT_EQ(O.Sentence, nullptr) << O.Sentence;
    } else {
      EXPECT_TRUE(Says(O.Sentence, C.Phrase)) << (O.Sentence ? O.Sentence : "(none)");
      EXPECT_TRUE(Says(O.Sentence, "Nothing was sent")) << O.Sentence;
    }
    EXPECT_EQ(O.Exit, C.Exit);
  }
}

// The same status means different things by operation: EFI_NOT_FOUND is a missing feature for
// block-sid but a vanished drive for unlock, and EFI_ABORTED is a blocked SID for provision but a
// lockout for unlock. Caps matters too: a denied user unlock mentions a possibly absent user
// password under 0x1001A, but not under 0x3000A.
TEST(DriveText, OutcomesNameTheirCause) {
  struct Case {
    CtlOp Op;
    BOOLEAN User;
    EFI_STATUS Status;
    UINT16 Before, After;
    UINT32 Caps;
    const char *Phrase;
    EFI_STATUS Exit;
  } Cases[] = {
      {kCtlProvision, FALSE, EFI_SUCCESS, 0x1, 0x7, 0xA, "locked now", EFI_SUCCESS},
      {kCtlProvision, FALSE, EFI_SUCCESS, 0x1, 0x7, 0xA, "drivesecctl unlock", EFI_SUCCESS},
      {kCtlProvision, FALSE, EFI_SUCCESS, 0x1, 0x3, 0xA, "unlocked now", EFI_SUCCESS},
      {kCtlDisable, FALSE, EFI_SUCCESS, 0x3, 0, 0x1000A, "data is erased", EFI_SUCCESS},
      {kCtlDisable, TRUE, EFI_SUCCESS, 0x3, 0, 0x3000A, "user password is removed", EFI_SUCCESS},
      {kCtlUnlock, FALSE, EFI_ACCESS_DENIED, 0x7, 0, 0x1001A, "refused the administrator password", kCtlExitRefused},
      {kCtlUnlock, TRUE, EFI_ACCESS_DENIED, 0x7, 0, 0x1001A, "or the drive has no user password", kCtlExitRefused},
      {kCtlUnlock, TRUE, EFI_ACCESS_DENIED, 0x7, 0, 0x3000A, "refused the user password", kCtlExitRefused},
      {kCtlUnlock, TRUE, EFI_ABORTED, 0x7, 0, 0x1001A, "administrator password may still", kCtlExitLockedOut},
      {kCtlUnlock, FALSE, EFI_ABORTED, 0x7, 0, 0x1001A, "power-cycled", kCtlExitLockedOut},
      {kCtlProvision, FALSE, EFI_ABORTED, 0x9, 0, 0xA, "SID authentication is blocked", kCtlExitSidBlocked},
      {kCtlBlockSid, FALSE, EFI_NOT_FOUND, 0x1, 0, 0xA, "no Block SID feature", kCtlExitUnsupported},
      {kCtlSetPassword, TRUE, EFI_ACCESS_DENIED, 0x3, 0, 0x3000A, "nor the current user password", kCtlExitRefused},
      {kCtlSetPassword, TRUE, EFI_ACCESS_DENIED, 0x3, 0, 0x1000A, "refused the administrator password", kCtlExitRefused},
      {kCtlPsidRevert, FALSE, EFI_ACCESS_DENIED, 0x7, 0, 0x1000A, "did not accept the PSID", kCtlExitRefused},
      {kCtlPsidRevert, FALSE, EFI_SUCCESS, 0x7, 0, 0x1000A, "factory", EFI_SUCCESS},
      {kCtlUnlock, FALSE, EFI_NOT_FOUND, 0x7, 0, 0x1000A, "no longer holds this drive", kCtlExitDriveGone},
      {kCtlUnlock, FALSE, EFI_DEVICE_ERROR, 0x7, 0, 0x1000A, "error", kCtlExitDeviceError},
  };
  for (const Case &C : Cases) {
    // The call takes Caps before After, unlike the order of the fields in Case. After differs from
    // zero only in the provision rows, where it decides between "locked now" and "unlocked now".
    CtlOutcome O = OperationOutcome(C.Op, C.User, C.Status, C.Before, C.Caps, C.After);
    EXPECT_TRUE(Says(O.Sentence, C.Phrase)) << C.Phrase << ": " << (O.Sentence ? O.Sentence : "(none)");
    EXPECT_EQ(O.Exit, C.Exit) << C.Phrase;
  }
  // The prompt's refusal of the user names both causes while the driver
  // cannot tell whether there is a user password.
  EXPECT_TRUE(Says(PromptRefusal(TRUE, EFI_ACCESS_DENIED, 0x1001A), "no user password"));
}

// Eight bytes leave room for seven characters: "abc" takes three, and "0x3000A" is cut to its
// first four.
TEST(DriveText, AppendStaysInsideTheBuffer) {
  char Out[8] = "";
  AppendText(Out, sizeof(Out), "abc");
  AppendHex(Out, sizeof(Out), 0x3000A);
  EXPECT_STREQ(Out, "abc0x30");
}

}  // namespace
