#include "bench/Operations.h"

#include <cstdio>
#include <cstring>

#include "ops/UnlockReset.h"
#include "tests/support/CredentialBuffers.h"

namespace perf {

namespace {

const char kAdmin[] = "correct-horse-42";
const char kNewAdmin[] = "another-admin-99";
const char kUser[] = "user-password-07";
const char kNewUser[] = "user-password-08";

using Password = testsupport::PasswordBuffer;
using Pair = testsupport::PasswordPairBuffer;

UINT16 gLastStatusWord = 0;
UINT32 gLastCapabilities = 0;

bool Step(EFI_STATUS Status, const char *Call, std::string &What) {
  if (EFI_ERROR(Status)) {
    char Text[32];
    std::snprintf(Text, sizeof(Text), "0x%llx", (unsigned long long)Status);
    What = std::string(Call) + " failed with status " + Text;
    return false;
  }
  return true;
}

bool Holds(bool Condition, const char *Effect, std::string &What) {
  if (!Condition) {
    What = std::string("missing effect: ") + Effect;
  }
  return Condition;
}

bool Nothing(BenchPlatform &, std::string &) { return true; }

bool Attached(BenchPlatform &P, std::string &What) { return AttachDrive(P, What); }

bool Provisioned(BenchPlatform &P, std::string &What) { return AttachDrive(P, What) && ProvisionDrive(P, What); }

bool ProvisionedWithUser(BenchPlatform &P, std::string &What) { return Provisioned(P, What) && EnableUser(P, What); }

bool LockedAfterPowerCycle(BenchPlatform &P, std::string &What) {
  if (!Provisioned(P, What)) {
    return false;
  }
  P.Drive(0).PowerCycle();
  return Holds(P.Drive(0).ReadLocked(), "drive locked after power cycle", What);
}

bool UserLockedAfterPowerCycle(BenchPlatform &P, std::string &What) {
  if (!ProvisionedWithUser(P, What)) {
    return false;
  }
  P.Drive(0).PowerCycle();
  return Holds(P.Drive(0).ReadLocked(), "drive locked after power cycle", What);
}

bool ProvisionedUnlocked(BenchPlatform &P, std::string &What) {
  return Provisioned(P, What) && UnlockAsAdmin(P, What);
}

bool Unlocked(BenchPlatform &P) { return !P.Drive(0).ReadLocked() && !P.Drive(0).WriteLocked(); }

void DetachAgain(BenchPlatform &P) { (void)P.Detach(0); }  // undoes a measured attach

std::vector<Operation> MakeOperations() {
  sim::DriveConfig Opal;  // Opal SSC 2, Block SID and Data Removal features
  std::vector<Operation> Ops;

  Ops.push_back({"attach (factory drive)", Opal, Nothing,
                 [](BenchPlatform &P) { return P.Attach(0); },
                 [](BenchPlatform &P, std::string &What) {
                   return Holds(P.Security(0) != nullptr && P.PsidRevert(0) != nullptr, "both protocols installed",
                                What);
                 },
                 DetachAgain,
                 {4, 6,
                  "supported-protocol list (1 r); Level 0 (1 r); Properties (1 s + 1 r); anonymous Admin SP session "
                  "reading C_PIN_MSID: StartSession, Get, End of Session (3 s + 3 r)",
                  "GetStatus runs Level 0 again right after bring-up's (+1 r)"}});

  Ops.push_back({"attach (provisioned, unlocked: TPer reset)", Opal,
                 [](BenchPlatform &P, std::string &What) {
                   return ProvisionedUnlocked(P, What) && Step(P.Detach(0), "DetachDevice", What);
                 },
                 [](BenchPlatform &P) { return P.Attach(0); },
                 [](BenchPlatform &P, std::string &What) {
                   return Holds(P.Drive(0).TperResetCount() == 1 && P.Drive(0).ReadLocked(),
                                "TPer reset relocked the drive", What);
                 },
                 DetachAgain,
                 {5, 6, "as a factory attach, plus the TPer reset (1 s on protocol 2, no answer)",
                  "GetStatus runs Level 0 again right after bring-up's (+1 r)"}});

  Ops.push_back({"GetStatus", Opal, Attached,
                 [](BenchPlatform &P) {
                   DriveSecurityProtocol *S = P.Security(0);
                   return S->GetStatus(S, &gLastStatusWord);
                 },
                 [](BenchPlatform &P, std::string &What) {
                   return Holds((gLastStatusWord & DRIVE_STATUS_LOCKING_SUPPORTED) != 0, "locking supported reported",
                                What);
                 },
                 nullptr, {0, 1, "Level 0 discovery (1 r)", ""}});

  Ops.push_back({"GetCapabilities", Opal, Attached,
                 [](BenchPlatform &P) {
                   DriveSecurityProtocol *S = P.Security(0);
                   return S->GetCapabilities(S, &gLastCapabilities);
                 },
                 [](BenchPlatform &P, std::string &What) {
                   return Holds(gLastCapabilities != 0, "a capability word", What);
                 },
                 nullptr, {0, 0, "answered from what discovery recorded", ""}});

  Ops.push_back({"provision (SetPassword admin)", Opal, Attached,
                 [](BenchPlatform &P) {
                   Password New(kAdmin);
                   DriveSecurityProtocol *S = P.Security(0);
                   return S->SetPassword(S, DRIVE_PASSWORD_ADMIN, New.Data());
                 },
                 [](BenchPlatform &P, std::string &What) {
                   return Holds(P.Drive(0).LockingSpLifeCycle() == 9 && P.Drive(0).ReadLocked() &&
                                    P.Drive(0).ProgrammaticResetEnabled(),
                                "Locking SP active, range locked, programmatic reset on", What);
                 },
                 nullptr,
                 {10, 11,
                  "Level 0 to choose (1 r); one SID session opened with the MSID: Set C_PIN_SID, Activate, Set "
                  "TPerInfo ProgrammaticResetEnable (5 s + 5 r; Level 0's LockingEnabled already tells an inactive "
                  "Locking SP); one Admin1 session: two ACE Sets and one Set of the five global-range columns "
                  "(5 s + 5 r)",
                  "three SID sessions instead of one (+4 s +4 r), a Get of LifeCycleState (+1 s +1 r), one Set per "
                  "global-range column (+4 s +4 r)"}});

  Ops.push_back({"unlock as administrator", Opal, LockedAfterPowerCycle,
                 [](BenchPlatform &P) {
                   Password Admin(kAdmin);
                   DriveSecurityProtocol *S = P.Security(0);
                   return S->Unlock(S, DRIVE_PASSWORD_ADMIN, Admin.Data());
                 },
                 [](BenchPlatform &P, std::string &What) { return Holds(Unlocked(P), "drive unlocked", What); },
                 nullptr,
                 {3, 3, "StartSession as Admin1, one Set of ReadLocked and WriteLocked, End of Session",
                  "one Set per lock column (+1 s +1 r); a second Admin1 session reading User1's Enabled column "
                  "(+3 s +3 r)"}});

  Ops.push_back({"unlock as user", Opal, UserLockedAfterPowerCycle,
                 [](BenchPlatform &P) {
                   Password User(kUser);
                   DriveSecurityProtocol *S = P.Security(0);
                   return S->Unlock(S, 0, User.Data());
                 },
                 [](BenchPlatform &P, std::string &What) { return Holds(Unlocked(P), "drive unlocked", What); },
                 nullptr,
                 {3, 3, "StartSession as User1, one Set of ReadLocked and WriteLocked, End of Session",
                  "one Set per lock column (+1 s +1 r)"}});

  Ops.push_back({"set user password (enables User1)", Opal, Provisioned,
                 [](BenchPlatform &P) {
                   Pair Data(kAdmin, kUser);
                   DriveSecurityProtocol *S = P.Security(0);
                   return S->SetPassword(S, DRIVE_PASSWORD_USER, Data.Data());
                 },
                 [](BenchPlatform &P, std::string &What) {
                   return Holds(P.Drive(0).AuthorityEnabled(sim::Authority::User1), "User1 enabled", What);
                 },
                 nullptr,
                 {4, 4, "Admin1 session: Set User1 Enabled, Set C_PIN_User1 (two objects, two Sets), End of Session",
                  ""}});

  Ops.push_back({"set user password (User1 state not known)", Opal,
                 [](BenchPlatform &P, std::string &What) {
                   // A drive attached again: the driver has not yet seen whether User1 is enabled.
                   return Provisioned(P, What) && Step(P.Detach(0), "DetachDevice", What) && AttachDrive(P, What);
                 },
                 [](BenchPlatform &P) {
                   Pair Data(kAdmin, kUser);
                   DriveSecurityProtocol *S = P.Security(0);
                   return S->SetPassword(S, DRIVE_PASSWORD_USER, Data.Data());
                 },
                 [](BenchPlatform &P, std::string &What) {
                   return Holds(P.Drive(0).AuthorityEnabled(sim::Authority::User1), "User1 enabled", What);
                 },
                 nullptr,
                 {4, 4,
                  "as when the state is known: Admin1 may set User1 Enabled and C_PIN_User1 whatever User1's state",
                  "an Admin1 session reading User1's Enabled column first (+3 s +3 r)"}});

  Ops.push_back({"change user password (with the user's)", Opal, ProvisionedWithUser,
                 [](BenchPlatform &P) {
                   Pair Data(kUser, kNewUser);
                   DriveSecurityProtocol *S = P.Security(0);
                   return S->SetPassword(S, DRIVE_PASSWORD_USER, Data.Data());
                 },
                 [](BenchPlatform &P, std::string &What) {
                   return Holds(P.Drive(0).Pin(sim::Authority::User1).size() == std::strlen(kNewUser),
                                "User1 PIN changed", What);
                 },
                 nullptr, {3, 3, "User1 session, Set C_PIN_User1, End of Session", ""}});

  Ops.push_back({"change user password (with the admin's)", Opal, ProvisionedWithUser,
                 [](BenchPlatform &P) {
                   Pair Data(kAdmin, kNewUser);
                   DriveSecurityProtocol *S = P.Security(0);
                   return S->SetPassword(S, DRIVE_PASSWORD_USER, Data.Data());
                 },
                 [](BenchPlatform &P, std::string &What) {
                   return Holds(P.Drive(0).Pin(sim::Authority::User1).size() == std::strlen(kNewUser) &&
                                    P.Drive(0).Tries(sim::Authority::User1) == 1,
                                "User1 PIN changed, one failed User1 authentication counted", What);
                 },
                 nullptr,
                 {3, 3, "Admin1 session, Set C_PIN_User1, End of Session",
                  "a StartSession as User1 with the administrator's password first, refused (+1 s +1 r); it counts "
                  "as a failed User1 authentication"}});

  Ops.push_back({"change admin password", Opal, Provisioned,
                 [](BenchPlatform &P) {
                   Pair Data(kAdmin, kNewAdmin);
                   DriveSecurityProtocol *S = P.Security(0);
                   return S->SetPassword(S, DRIVE_PASSWORD_ADMIN, Data.Data());
                 },
                 [](BenchPlatform &P, std::string &What) {
                   return Holds(P.Drive(0).Pin(sim::Authority::Sid) == P.Drive(0).Pin(sim::Authority::Admin1) &&
                                    P.Drive(0).Pin(sim::Authority::Sid).size() == std::strlen(kNewAdmin),
                                "SID and Admin1 PINs changed", What);
                 },
                 nullptr,
                 {6, 7,
                  "Level 0 to choose (1 r); SID session: Set C_PIN_SID (3 s + 3 r); Admin1 session: Set "
                  "C_PIN_Admin1 (3 s + 3 r): two SPs, two sessions",
                  ""}});

  Ops.push_back({"disable user", Opal, ProvisionedWithUser,
                 [](BenchPlatform &P) {
                   Password Admin(kAdmin);
                   DriveSecurityProtocol *S = P.Security(0);
                   return S->DisableSecurity(S, 0, Admin.Data());
                 },
                 [](BenchPlatform &P, std::string &What) {
                   return Holds(!P.Drive(0).AuthorityEnabled(sim::Authority::User1), "User1 disabled", What);
                 },
                 nullptr, {3, 3, "Admin1 session, Set User1 Enabled to 0, End of Session", ""}});

  Ops.push_back({"TPer reset", Opal, ProvisionedUnlocked,
                 [](BenchPlatform &P) { return ResetTper(P.DeviceRecord(0), kDeviceKindPort); },
                 [](BenchPlatform &P, std::string &What) {
                   return Holds(P.Drive(0).TperResetCount() == 1 && P.Drive(0).ReadLocked(), "drive relocked", What);
                 },
                 nullptr, {1, 0, "the TPer Reset command (1 s on protocol 2, no answer)", ""}});

  Ops.push_back({"Block SID", Opal, Attached,
                 [](BenchPlatform &P) {
                   DriveSecurityProtocol *S = P.Security(0);
                   return S->BlockSid(S);
                 },
                 [](BenchPlatform &P, std::string &What) { return Holds(P.Drive(0).SidBlocked(), "SID blocked", What); },
                 nullptr, {1, 0, "the Block SID Authentication command (1 s on protocol 2, no answer)", ""}});

  Ops.push_back({"revert with the admin password", Opal, Provisioned,
                 [](BenchPlatform &P) {
                   Password Admin(kAdmin);
                   DriveSecurityProtocol *S = P.Security(0);
                   return S->DisableSecurity(S, DRIVE_PASSWORD_ADMIN, Admin.Data());
                 },
                 [](BenchPlatform &P, std::string &What) {
                   return Holds(P.Drive(0).LockingSpLifeCycle() == 8 && P.Drive(0).EraseCount() == 0 &&
                                    P.Drive(0).Pin(sim::Authority::Sid).size() == P.Drive(0).Config().msid.size(),
                                "Locking SP inactive, data kept, SID back to the MSID", What);
                 },
                 nullptr,
                 {5, 5,
                  "Admin1 session: one Set clearing both locks (RevertSP keeps the global range's key only when it "
                  "is unlocked), RevertSP with KeepGlobalRangeKey, after which the TPer ends the session "
                  "(3 s + 3 r); SID session: Revert of the Admin SP, after which the TPer ends the session "
                  "(2 s + 2 r)",
                  "one Set per lock column (+1 s +1 r); End of Session and a new Admin1 session between unlock and "
                  "RevertSP (+2 s +2 r); the unlock's User1 query session (+3 s +3 r)"}});

  Ops.push_back({"PSID revert", Opal, Provisioned,
                 [](BenchPlatform &P) {
                   std::string Psid = P.Drive(0).Config().psid;
                   PsidRevertProtocol *R = P.PsidRevert(0);
                   return R->PsidRevert(R, Psid.data());
                 },
                 [](BenchPlatform &P, std::string &What) {
                   return Holds(P.Drive(0).LockingSpLifeCycle() == 8 &&
                                    P.Drive(0).Pin(sim::Authority::Sid).size() == P.Drive(0).Config().msid.size(),
                                "Locking SP inactive, SID back to the MSID", What);
                 },
                 nullptr,
                 {2, 2, "StartSession as PSID, Revert of the Admin SP, after which the TPer ends the session",
                  "an anonymous Admin SP session reading the active data removal mechanism for the erase-time "
                  "estimate (+3 s +3 r; a Get inside the PSID session would cost +1 s +1 r)"}});
  return Ops;
}

}  // namespace

const char *AdminPassword() { return kAdmin; }
const char *UserPassword() { return kUser; }
const char *NewUserPassword() { return kNewUser; }

bool AttachDrive(BenchPlatform &P, std::string &What) { return Step(P.Attach(0), "AttachDevice", What); }

bool ProvisionDrive(BenchPlatform &P, std::string &What) {
  Password New(kAdmin);
  DriveSecurityProtocol *S = P.Security(0);
  return Step(S->SetPassword(S, DRIVE_PASSWORD_ADMIN, New.Data()), "SetPassword(admin)", What);
}

bool EnableUser(BenchPlatform &P, std::string &What) {
  Pair Data(kAdmin, kUser);
  DriveSecurityProtocol *S = P.Security(0);
  return Step(S->SetPassword(S, DRIVE_PASSWORD_USER, Data.Data()), "SetPassword(user)", What);
}

bool UnlockAsAdmin(BenchPlatform &P, std::string &What) {
  Password Admin(kAdmin);
  DriveSecurityProtocol *S = P.Security(0);
  return Step(S->Unlock(S, DRIVE_PASSWORD_ADMIN, Admin.Data()), "Unlock(admin)", What);
}

const std::vector<Operation> &Operations() {
  static const std::vector<Operation> Ops = MakeOperations();
  return Ops;
}

const Operation *FindOperation(const std::string &Name) {
  for (const Operation &Op : Operations()) {
    if (Name == Op.Name) {
      return &Op;
    }
  }
  return nullptr;
}

}  // namespace perf
