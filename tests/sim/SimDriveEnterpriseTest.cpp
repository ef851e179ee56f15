// The Enterprise personality: Level 0, the masters of its Locking SP and
// their credentials, the Enterprise forms of StartSession, Authenticate, Get
// and Set, the life of the global range, and the PSID revert; every
// departure from those forms is a violation.
#include <functional>

#include "tests/sim/EnterpriseHost.h"

using namespace testsupport;

namespace {

// Drives the simulated drive with hand-built Enterprise token streams and checks both sides: the
// status the host receives and the state the drive then holds. Most tests use the fixture and
// start from factory PINs, or call Provision first to move three credentials to kPw and lock the
// global range. OpenAs answers 1 when the credential is accepted and 0 when the session opened but
// the credential was refused, so a session has to be ended after a 0 as well. The Level 0 and
// forms tests build a drive of their own for each case.
const std::string kPw = "enterprise-pw";

// Encodes a list value as 0xF0, the items, 0xF1; List({0}) is the LockOnReset value that Provision
// writes.
Tokens List(std::initializer_list<uint64_t> Items) {
  Tokens T;
  T.Tok(0xF0);
  for (uint64_t V : Items) T.Uint(V);
  return T.Tok(0xF1);
}

// Encodes one parameter as 0xF2, name, value, 0xF3. A call with several parameters appends the
// tokens of the next one with Raw.
Tokens TextNamed(const std::string &Name, const Bytes &Value) {
  return Tokens().Tok(0xF2).Atom(Text(Name)).Atom(Value).Tok(0xF3);
}

// Matches a part of a line, so a case can give a fragment of the violation text. An empty word
// would match the first line there is, which is why the caller handles empty expectations apart.
bool Mentions(const std::vector<std::string> &Lines, const std::string &Word) {
  for (const std::string &L : Lines) {
    if (L.find(Word) != std::string::npos) return true;
  }
  return false;
}

// gtest builds the fixture anew for each test, so PIN changes, used-up tries and locks do not
// carry over from one test to the next.
class SimDriveEnterprise : public DriveTest {
 protected:
  SimDriveEnterprise() : DriveTest(EnterpriseConfig()) {}

  // Ownership as the driver takes it: the SID, BandMaster0 and EraseMaster
  // PINs, then the global range locked, locking on power cycle.
  void Provision() {
    // Each master starts with the MSID as its PIN and needs its own login to replace it. Changing
    // the SID's PIN in the Admin SP leaves those of the Locking SP alone, so the MSID still opens
    // the next session.
    ASSERT_EQ(1, OpenAs(host, kAdminSp, kSid, kMsid));
    ASSERT_EQ(0, ESet(host, kCPinSid, {{"PIN", Atom(Text(kPw))}}).Status);
    ASSERT_TRUE(host.EndSession().EndOfSession);
    ASSERT_EQ(1, OpenAs(host, kEntLockingSp, kBandMaster0, kMsid));
    ASSERT_EQ(0, ESet(host, kCPinBandMaster0, {{"PIN", Atom(Text(kPw))}}).Status);
    ASSERT_EQ(1, AuthResult(Authenticate(host, kEraseMaster, kMsid)));  // a second authority, same session
    ASSERT_EQ(0, ESet(host, kCPinEraseMaster, {{"PIN", Atom(Text(kPw))}}).Status);
    ASSERT_TRUE(host.EndSession().EndOfSession);
    // A new session with the new PIN, which also proves that the PIN change took effect before the
    // range is locked.
    ASSERT_EQ(1, OpenAs(host, kEntLockingSp, kBandMaster0, kPw));
    ASSERT_EQ(0, ESet(host, kGlobalRange,
                      {{"ReadLockEnabled", Uint(1)},
                       {"WriteLockEnabled", Uint(1)},
                       {"ReadLocked", Uint(1)},
                       {"WriteLocked", Uint(1)},
                       {"LockOnReset", List({0})}})
                     .Status);
    ASSERT_TRUE(host.EndSession().EndOfSession);
  }

  // Returns 0 only if the login succeeded and the Set cleared both locks. A refused PIN makes
  // OpenAs return 0, which becomes 0x100 here and cannot be taken for the Set's status 0.
  int Unlock(const Bytes &Master, const Bytes &Band) {
    int Open = OpenAs(host, kEntLockingSp, Master, kPw);
    if (Open != 1) return 0x100 | Open;
    int Status = ESet(host, Band, {{"ReadLocked", Uint(0)}, {"WriteLocked", Uint(0)}}).Status;
    host.EndSession();
    return Status;
  }
};

// The second and third cases swap the main and the additional SSC and expect the same list, so the
// order comes from the feature codes and not from the configuration.
TEST(SimDriveEnterpriseLevel0, ListsTheSscDescriptorsInFeatureCodeOrder) {
  struct Case {
    sim::Ssc Ssc, Also;
    std::vector<uint16_t> Codes;
  };
  const Case Cases[] = {
      {sim::Ssc::Enterprise, sim::Ssc::None, {0x0100}},
      {sim::Ssc::Enterprise, sim::Ssc::Opal2, {0x0100, 0x0203}},
      {sim::Ssc::Opal2, sim::Ssc::Enterprise, {0x0100, 0x0203}},
      {sim::Ssc::Enterprise, sim::Ssc::Opal1, {0x0100, 0x0200}},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(static_cast<int>(C.Also));
    sim::SimDrive Drive(With([&](sim::DriveConfig &Config) {
      Config.ssc = C.Ssc;
      Config.alsoListedSsc = C.Also;
      // A known ComID for the descriptor check below: 0x1000 appears there as the bytes 10 00,
      // followed by 00 01.
      Config.baseComId = 0x1000;
    }));
    Bytes L0 = Level0(Drive);
    std::vector<uint16_t> Codes;
    // Descriptors start after the 48-byte header. The first word gives the length without its own
    // 4 bytes, so the data ends at 4 + Be32(L0, 0), and the condition keeps each 4-byte descriptor
    // header inside it.
    for (size_t At = 48; At + 4 <= 4 + Be32(L0, 0);) {
      uint16_t Code = (uint16_t)((L0[At] << 8) | L0[At + 1]);
      // Codes from 0x0100 to 0x03FF are collected as SSC descriptors; features such as 0x0002 are
      // stepped over.
      if (Code >= 0x0100 && Code < 0x0400) {
        Codes.push_back(Code);
        EXPECT_EQ(U({0x10, 0x00, 0x00, 0x01}), Bytes(L0.begin() + At + 4, L0.begin() + At + 8));
      }
      // Byte 3 holds the length without the descriptor's own header: a value of 16 moves on by 20
      // bytes.
      At += 4 + L0[At + 3];
    }
    EXPECT_EQ(C.Codes, Codes);
    // The Enterprise Locking SP is never inactive, but locking is enabled
    // only once a band has a lock enabled: supported, encrypting.
    if (C.Ssc == sim::Ssc::Enterprise) {
      EXPECT_EQ(0x09, Feature(L0, 0x0002).at(4));
      EXPECT_TRUE(Feature(L0, 0x0003).empty());
    }
    EXPECT_TRUE(Drive.Violations().empty());
  }
}

TEST_F(SimDriveEnterprise, FactoryDrive_MsidIsReadableAndEveryMasterAcceptsIt) {
  ASSERT_EQ(0, host.StartSession(kAdminSp));
  // The same name as first and last column asks for a single cell. The session has no credential,
  // so this is what a host can read before it knows a PIN.
  Reply R = EGet(host, kCPinMsid, "PIN", "PIN");
  ASSERT_EQ(0, R.Status);
  std::vector<std::pair<std::string, std::vector<Tok>>> Columns;
  ASSERT_TRUE(EGetColumns(R, &Columns)) << Hex(R.Payload);
  ASSERT_EQ(1u, Columns.size());
  EXPECT_EQ("PIN", Columns[0].first);
  ASSERT_EQ(1u, Columns[0].second.size());
  EXPECT_EQ(Text(kMsid), Columns[0].second[0].Data);
  host.EndSession();

  for (const Bytes *Master : {&kBandMaster0, &kBandMaster1, &kEraseMaster}) {
    EXPECT_EQ(1, OpenAs(host, kEntLockingSp, *Master, kMsid)) << Hex(*Master);
    host.EndSession();
  }
  EXPECT_EQ(1, OpenAs(host, kAdminSp, kSid, kMsid));
  host.EndSession();
  // A master reads its own C_PIN row, but never the PIN itself.
  ASSERT_EQ(1, OpenAs(host, kEntLockingSp, kBandMaster0, kMsid));
  // The range spans the PIN column; the drive answers with status 0 and leaves that cell out
  // instead of refusing the whole Get.
  R = EGet(host, kCPinBandMaster0, "UID", "Persistence");
  ASSERT_EQ(0, R.Status);
  ASSERT_TRUE(EGetColumns(R, &Columns)) << Hex(R.Payload);
  std::vector<std::string> Names;
  for (const auto &C : Columns) Names.push_back(C.first);
  EXPECT_EQ((std::vector<std::string>{"UID", "Name", "TryLimit", "Tries", "Persistence"}), Names);
  host.EndSession();
}

// Two kinds of refusal are kept apart. A credential that does not hold answers status 0 with
// FALSE, while an authority this SP does not have answers 0x0C with no result, which AuthResult
// turns into -1.
TEST_F(SimDriveEnterprise, Authenticate_RefusedCredentialsAnswerSuccessWithFalse) {
  drive.SetAuthorityEnabled(sim::Authority::BandMaster1, false);
  struct Case {
    const char *Name;
    Bytes Authority;
    std::string Pin;
    int Status, Result;
  };
  const Case Cases[] = {
      {"wrong PIN", kBandMaster0, "not-the-msid", 0, 0},
      {"disabled authority", kBandMaster1, kMsid, 0, 0},
      {"class authority", kBandMasters, kMsid, 0, 0},
      {"no such authority", kSid, kMsid, 0x0C, -1},  // the SID lives in the Admin SP
      {"Anybody", kAnybody, "", 0, 1},
  };
  // All cases share one session, so a refused Authenticate must leave it open for the next.
  ASSERT_EQ(0, host.StartSession(kEntLockingSp));
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.Name);
    Reply R = Authenticate(host, C.Authority, C.Pin);
    EXPECT_EQ(C.Status, R.Status);
    EXPECT_EQ(C.Result, AuthResult(R)) << Hex(R.Payload);
  }
  // Nothing was granted: the session is still Anybody's.
  EXPECT_EQ(0x01, ESet(host, kCPinBandMaster0, {{"PIN", Atom(Text(kPw))}}).Status);
  host.EndSession();
  // One try, from the wrong PIN case: the refusals of the other authorities do not count against
  // BandMaster0.
  EXPECT_EQ(1u, drive.Tries(sim::Authority::BandMaster0));
  EXPECT_EQ(Text(kMsid), drive.Pin(sim::Authority::BandMaster0));
}

TEST_F(SimDriveEnterprise, TryLimit_LocksTheAuthorityOutUntilPowerCycle) {
  ASSERT_EQ(0, host.StartSession(kEntLockingSp));
  // The attempts up to the limit still answer an ordinary FALSE; the lock-out shows from the next
  // call on.
  for (uint32_t I = 0; I < drive.Config().tryLimit; I++) EXPECT_EQ(0, AuthResult(Authenticate(host, kEraseMaster, "x")));
  // The right PIN is now refused too, with status 0x12 and no result, so the host can tell a
  // lock-out from a wrong PIN.
  Reply R = Authenticate(host, kEraseMaster, kMsid);
  EXPECT_EQ(0x12, R.Status);
  EXPECT_EQ(-1, AuthResult(R));
  host.EndSession();
  // The same credential through StartSession, to show that the other way in is locked as well.
  Tokens Named = TextNamed("HostChallenge", Text(kMsid));
  Named.Raw(TextNamed("HostSigningAuthority", kEraseMaster).B);
  EXPECT_EQ(0x12, host.StartSessionWith(kEntLockingSp, Named));
  // Other authorities are not affected; a power cycle lifts the lock-out.
  EXPECT_EQ(1, OpenAs(host, kEntLockingSp, kBandMaster0, kMsid));
  host.EndSession();
  drive.PowerCycle();
  EXPECT_EQ(1, OpenAs(host, kEntLockingSp, kEraseMaster, kMsid));
  host.EndSession();
}

// The challenge and the authority travel in StartSession itself, so the Set that follows is
// allowed without an Authenticate call.
TEST_F(SimDriveEnterprise, StartSession_AuthenticatesThroughTextNamedParameters) {
  Tokens Named = TextNamed("HostChallenge", Text(kMsid));
  Named.Raw(TextNamed("HostSigningAuthority", kBandMaster0).B);
  ASSERT_EQ(0, host.StartSessionWith(kEntLockingSp, Named));
  EXPECT_EQ(0, ESet(host, kCPinBandMaster0, {{"PIN", Atom(Text(kPw))}}).Status);
  host.EndSession();
  EXPECT_EQ(Text(kPw), drive.Pin(sim::Authority::BandMaster0));
  // Named still carries the MSID. Here a wrong PIN fails the call with 0x01, unlike Authenticate,
  // which would answer status 0 with FALSE.
  EXPECT_EQ(0x01, host.StartSessionWith(kEntLockingSp, Named));  // the MSID no longer opens it
}

TEST(SimDriveEnterpriseForms, DeparturesFromTheEnterpriseFormsAreViolations) {
  struct Case {
    const char *Name;
    // Opens and ends whatever session it needs, so that the check for open sessions after each
    // case holds.
    std::function<int(Host &)> Send;  // the status of the departing call
    int Status;
    std::string Violation;  // empty: none
  };
  // Runs one call in an Admin SP session without credential and hands back that call's status, not
  // the one of the start or the end of the session.
  auto InAdminSession = [](Host &H, const std::function<Reply(Host &)> &Call) {
    EXPECT_EQ(0, H.StartSession(kAdminSp));
    int Status = Call(H).Status;
    H.EndSession();
    return Status;
  };
  const Case Cases[] = {
      {"StartSession names its challenge \"Challenge\"",
       [](Host &H) {
         // "Challenge" is the right name in Authenticate but not in StartSession, which wants
         // "HostChallenge".
         Tokens T = TextNamed("Challenge", Text(kMsid));
         T.Raw(TextNamed("HostSigningAuthority", kBandMaster0).B);
         return H.StartSessionWith(kEntLockingSp, T);
       },
       0x0C, "\"HostChallenge\""},
      {"StartSession parameters named by number",
       [](Host &H) { return H.StartSessionWith(kEntLockingSp, Tokens().Named(0, Atom(Text(kMsid))).Named(3, Atom(kBandMaster0))); },
       0x0C, "StartSession parameter named by number"},
      {"StartSession for the other SSCs' Locking SP: refused for the SP",
       [](Host &H) {
         // The challenge is misnamed as in the first case, yet no violation is expected: the SP is
         // refused before the parameters are judged.
         Tokens T = TextNamed("Challenge", Text(kMsid));
         T.Raw(TextNamed("HostSigningAuthority", kAdmin1).B);
         return H.StartSessionWith(kLockingSp, T);
       },
       0x0C, ""},
      {"Authenticate challenge named by number",
       [&](Host &H) {
         return InAdminSession(H, [](Host &S) {
           return S.Method(kThisSp, kEAuthenticateUid, Tokens().Atom(kSid).Named(0, Atom(Text(kMsid))));
         });
       },
       0x0C, "Authenticate parameter named by number"},
      {"Authenticate under the other SSCs' method UID",
       [&](Host &H) {
         return InAdminSession(H, [](Host &S) {
           // The method UID itself is refused here, with 0x01; the numbered challenge adds no
           // second violation. A known method with malformed parameters gets 0x0C instead.
           return S.Method(kThisSp, kOpalAuthenticateUid, Tokens().Atom(kSid).Named(0, Atom(Text(kMsid))));
         });
       },
       0x01, "other SSCs' method UID"},
      {"Get under the other SSCs' method UID",
       [&](Host &H) { return InAdminSession(H, [](Host &S) { return S.Get(kCPinMsid, 3, 3); }); }, 0x01,
       "other SSCs' method UID"},
      {"Get cellblock named by number",
       [&](Host &H) {
         return InAdminSession(H, [](Host &S) {
           return S.Method(kCPinMsid, kEGetUid, Tokens().Tok(0xF0).Named(3, 3).Named(4, 3).Tok(0xF1));
         });
       },
       0x0C, "Get cellblock element named by number"},
      {"Get column named by number",
       [&](Host &H) {
         return InAdminSession(H, [](Host &S) {
           Tokens Cells;
           // The element is named by text as it should be; the departure is its value, column
           // number 3 in place of a column name.
           Cells.Tok(0xF0).Tok(0xF2).Atom(Text("startColumn")).Uint(3).Tok(0xF3).Tok(0xF1);
           return S.Method(kCPinMsid, kEGetUid, Cells);
         });
       },
       0x0C, "Get column named by number"},
      {"Set in the numbered Values form",
       [](Host &H) {
         // Logged in as the SID, which may write this PIN, so the refusal can only come from the
         // form of the call.
         EXPECT_EQ(1, OpenAs(H, kAdminSp, kSid, kMsid));
         Tokens Values;
         Values.Tok(0xF0).Tok(0xF2).Atom(Text("PIN")).Atom(Text(kPw)).Tok(0xF3).Tok(0xF1);
         int Status = H.Method(kCPinSid, kESetUid, Tokens().Named(1, Values)).Status;
         H.EndSession();
         return Status;
       },
       0x0C, "numbered Values"},
      {"Set value named by column number",
       [](Host &H) {
         EXPECT_EQ(1, OpenAs(H, kAdminSp, kSid, kMsid));
         Tokens P;
         // The same frame as ESet builds, with the number 3 where the text "PIN" belongs.
         P.Tok(0xF0).Tok(0xF1).Tok(0xF0).Tok(0xF0).Named(3, Atom(Text(kPw))).Tok(0xF1).Tok(0xF1);
         int Status = H.Method(kCPinSid, kESetUid, P).Status;
         H.EndSession();
         return Status;
       },
       0x0C, "named by column number"},
      {"RevertSP with KeepGlobalRangeKey",
       [](Host &H) {
         // The PSID is the authority that may revert, so the parameter alone is at fault. As the
         // revert is refused, the session lives on and has to be ended.
         EXPECT_EQ(1, OpenAs(H, kAdminSp, kPsid, kPsidLabel));
         int Status = H.Method(kThisSp, kRevertSpUid, Tokens().Named(0x060000, 0)).Status;
         H.EndSession();
         return Status;
       },
       0x0C, "RevertSP parameter"},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.Name);
    // A new drive for each case, so that the count of violations below belongs to this case alone.
    sim::SimDrive Drive(EnterpriseConfig());
    Host H(Drive);
    EXPECT_EQ(C.Status, C.Send(H));
    if (C.Violation.empty()) {
      EXPECT_TRUE(Drive.Violations().empty()) << ::testing::PrintToString(Drive.Violations());
    } else {
      // Exactly one: the departure is reported once, and the logins around it add none.
      EXPECT_EQ(1u, Drive.Violations().size()) << ::testing::PrintToString(Drive.Violations());
      EXPECT_TRUE(Mentions(Drive.Violations(), C.Violation)) << ::testing::PrintToString(Drive.Violations());
    }
    EXPECT_EQ(0u, Drive.OpenSessionCount());
    // Had one of the refused Sets on the SID's PIN been carried out, it would show here.
    EXPECT_EQ(Text(kMsid), Drive.Pin(sim::Authority::Sid));
  }
}

TEST_F(SimDriveEnterprise, Provisioning_LocksTheGlobalRangeAcrossPowerCycles) {
  Provision();
  for (sim::Authority A : {sim::Authority::Sid, sim::Authority::BandMaster0, sim::Authority::EraseMaster})
    EXPECT_EQ(Text(kPw), drive.Pin(A));
  EXPECT_EQ(Text(kMsid), drive.Pin(sim::Authority::BandMaster1));
  EXPECT_TRUE(drive.ReadLockEnabled() && drive.WriteLockEnabled() && drive.ReadLocked() && drive.WriteLocked());
  EXPECT_EQ(Bytes({0}), drive.LockOnReset());
  // The byte follows the state by bits: 0x0F while locked, 0x0B after the unlock drops 0x04, and
  // 0x09 on a drive with no lock enabled, which lacks 0x02 as well.
  EXPECT_EQ(0x0F, LockingByte());

  ASSERT_EQ(0, Unlock(kBandMaster0, kGlobalRange));
  EXPECT_FALSE(drive.ReadLocked() || drive.WriteLocked());
  EXPECT_EQ(0x0B, LockingByte());
  ASSERT_EQ(1, OpenAs(host, kEntLockingSp, kBandMaster0, kPw));
  Reply R = EGet(host, kGlobalRange, "ReadLockEnabled", "WriteLocked");
  std::vector<std::pair<std::string, std::vector<Tok>>> Columns;
  ASSERT_TRUE(EGetColumns(R, &Columns)) << Hex(R.Payload);
  std::vector<std::pair<std::string, uint64_t>> Got;
  for (const auto &C : Columns) Got.emplace_back(C.first, C.second.at(0).Value);
  EXPECT_EQ((std::vector<std::pair<std::string, uint64_t>>{
                {"ReadLockEnabled", 1}, {"WriteLockEnabled", 1}, {"ReadLocked", 0}, {"WriteLocked", 0}}),
            Got);
  host.EndSession();

  // Both locks come back because LockOnReset holds 0, the power cycle; the unlock above lasts only
  // until then.
  drive.PowerCycle();
  EXPECT_TRUE(drive.ReadLocked() && drive.WriteLocked());
  EXPECT_EQ(0, OpenAs(host, kEntLockingSp, kBandMaster0, kMsid));  // the MSID is no longer its PIN
  host.EndSession();
}

TEST_F(SimDriveEnterprise, OneSet_ChangesAllOfItsValuesOrNone) {
  Provision();
  ASSERT_EQ(1, OpenAs(host, kEntLockingSp, kBandMaster0, kPw));
  // In these three calls a valid ReadLocked = 0 comes first and the bad part second: a reset type
  // not accepted, an unknown column, a repeated column. A drive that applied values as it read
  // them would be left unlocked for reading.
  EXPECT_EQ(0x0C, ESet(host, kGlobalRange, {{"ReadLocked", Uint(0)}, {"LockOnReset", List({3})}}).Status);
  EXPECT_EQ(0x0C, ESet(host, kGlobalRange, {{"ReadLocked", Uint(0)}, {"NoSuchColumn", Uint(0)}}).Status);
  EXPECT_EQ(0x0C, ESet(host, kGlobalRange, {{"ReadLocked", Uint(0)}, {"ReadLocked", Uint(0)}}).Status);
  host.EndSession();
  EXPECT_TRUE(drive.ReadLocked());
  EXPECT_EQ(Bytes({0}), drive.LockOnReset());
}

TEST_F(SimDriveEnterprise, EachMasterRulesOnlyItsOwn) {
  Provision();
  // BandMaster1 (still the MSID) writes Band1, which covers no blocks: the
  // global range stays locked.
  ASSERT_EQ(1, OpenAs(host, kEntLockingSp, kBandMaster1, kMsid));
  EXPECT_EQ(0x01, ESet(host, kGlobalRange, {{"ReadLocked", Uint(0)}}).Status);
  EXPECT_EQ(0, ESet(host, kBand1, {{"ReadLocked", Uint(0)}, {"WriteLocked", Uint(0)}}).Status);
  host.EndSession();
  EXPECT_TRUE(drive.ReadLocked());
  EXPECT_EQ(0u, drive.Band(1).rangeLength);

  ASSERT_EQ(1, OpenAs(host, kEntLockingSp, kEraseMaster, kPw));
  // The erase master is held to its own objects: it can neither set a band master's PIN nor read
  // the range, but it can disable a band master.
  EXPECT_EQ(0x01, ESet(host, kCPinBandMaster0, {{"PIN", Atom(Text("x"))}}).Status);
  EXPECT_EQ(0x01, EGet(host, kGlobalRange, "ReadLocked", "ReadLocked").Status);
  EXPECT_EQ(0, ESet(host, kBandMaster1, {{"Enabled", Uint(0)}}).Status);
  host.EndSession();
  EXPECT_FALSE(drive.AuthorityEnabled(sim::Authority::BandMaster1));
  // The MSID is still the right PIN, but a disabled authority gets the same FALSE as a wrong one.
  EXPECT_EQ(0, OpenAs(host, kEntLockingSp, kBandMaster1, kMsid));
  host.EndSession();

  // A read-only session writes nothing, whoever authenticated.
  ASSERT_EQ(0, host.StartSession(kEntLockingSp, {}, nullptr, false));
  // The login itself succeeds, so the refused Set below is due to the session and not to the
  // credential.
  ASSERT_EQ(1, AuthResult(Authenticate(host, kBandMaster0, kPw)));
  EXPECT_EQ(0x01, ESet(host, kGlobalRange, {{"ReadLocked", Uint(0)}}).Status);
  host.EndSession();
  EXPECT_TRUE(drive.ReadLocked());
}

TEST_F(SimDriveEnterprise, PsidRevert_BringsTheTperBackToManufacture) {
  Provision();
  ASSERT_EQ(1, OpenAs(host, kAdminSp, kSid, kPw));
  EXPECT_EQ(0x01, host.Method(kThisSp, kRevertSpUid).Status);  // the SID cannot
  host.EndSession();
  ASSERT_EQ(0, OpenAs(host, kAdminSp, kPsid, "not-the-label"));
  host.EndSession();

  ASSERT_EQ(1, OpenAs(host, kAdminSp, kPsid, kPsidLabel));
  EXPECT_EQ(0, host.Method(kThisSp, kRevertSpUid).Status);
  // The successful revert closed the session on the drive's side, so the host drops its record of
  // it and sends no End of Session.
  host.ForgetSession();
  EXPECT_EQ(0u, drive.OpenSessionCount());  // the TPer ended the session
  EXPECT_EQ(1u, drive.EraseCount());
  // BandMaster1 is left out because Provision never changed its PIN, so it would prove nothing
  // here.
  for (sim::Authority A : {sim::Authority::Sid, sim::Authority::BandMaster0, sim::Authority::EraseMaster})
    EXPECT_EQ(Text(kMsid), drive.Pin(A));
  EXPECT_FALSE(drive.ReadLockEnabled() || drive.ReadLocked() || drive.WriteLockEnabled() || drive.WriteLocked());
  EXPECT_EQ(0x09, LockingByte());  // no band locks: locking not enabled
  EXPECT_EQ(1, OpenAs(host, kEntLockingSp, kBandMaster0, kMsid));
  host.EndSession();
}

}  // namespace
