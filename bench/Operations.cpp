/*
 * Builds the table of driver operations that the benches measure, on an Opal and on an Enterprise
 * drive, with the helpers that bring a drive to each starting state. An entry holds a drive
 * configuration, a preparation, the measured call, a check of its effect, an optional undo and the
 * protocol's floor in sends and receives. The benchmarks use them in that order, then replay the
 * measured call. Preparations build on one another, from attached through provisioned to a drive
 * with a user, and stop at the first failing step, which leaves its reason in What.
 */
#include "bench/Operations.h"

#include <cstdio>
#include <cstring>

#include "ops/UnlockReset.h"
#include "tests/support/CredentialBuffers.h"

namespace perf {

namespace {

// Four different passwords of 16 characters. The old and the new one of a pair must differ, or the
// effect checks could not tell a changed PIN from an unchanged one.
const char kAdmin[] = "correct-horse-42";
const char kNewAdmin[] = "another-admin-99";
const char kUser[] = "user-password-07";
const char kNewUser[] = "user-password-08";

using Password = testsupport::PasswordBuffer;
using Pair = testsupport::PasswordPairBuffer;

// A measured call returns just an EFI_STATUS, so the word GetStatus fills is left here for the
// effect check that follows. The next run overwrites it, whichever platform it runs on.
UINT16 gLastStatusWord = 0;
// The same hand-over for GetCapabilities. It starts at zero, which the effect check takes to mean
// that no capability was reported.
UINT32 gLastCapabilities = 0;

// EFI_ERROR looks at the high bit, so a warning status passes as success. What is written on
// failure and otherwise keeps its old text, so it has meaning only after a false return.
bool Step(EFI_STATUS Status, const char *Call, std::string &What) {
  if (EFI_ERROR(Status)) {
    // The prefix, at most 16 hex digits and the terminator need 19 bytes, so 32 never cuts the
    // number short.
    char Text[32];
    std::snprintf(Text, sizeof(Text), "0x%llx", (unsigned long long)Status);
    What = std::string(Call) + " failed with status " + Text;
    return false;
  }
  return true;
}

// The counterpart of Step for a state that must hold. Condition is evaluated before the call, so
// an expression that goes through a pointer has to test it first: the Enterprise attach checks put
// P.Security(0) != nullptr ahead of reading the context.
bool Holds(bool Condition, const char *Effect, std::string &What) {
  if (!Condition) {
    What = std::string("missing effect: ") + Effect;
  }
  return Condition;
}

// The per-drive protocol calls the operations make, on drive 0; inlined so
// that the stack column counts no frame of their own.
[[gnu::always_inline]] inline EFI_STATUS SetPasswordPair(BenchPlatform &P, UINT16 Flags, const char *Current, const char *New) {
  // The current password opens the way and the new one is stored, and the two need not belong to
  // the same account: with DRIVE_PASSWORD_USER, kAdmin and kUser, the administrator's password
  // sets the user's. Data is a local, so the buffer lasts until SetPassword returns.
  Pair Data(Current, New);
  DriveSecurityProtocol *S = P.Security(0);
  return S->SetPassword(S, Flags, Data.Data());
}

// Passes one password and no current one, as provisioning does: the driver then opens the SID
// session with the MSID. Like its neighbours it needs an attached drive, because it calls through
// P.Security(0) at once.
[[gnu::always_inline]] inline EFI_STATUS SetPasswordText(BenchPlatform &P, UINT16 Flags, const char *Text) {
  Password New(Text);
  DriveSecurityProtocol *S = P.Security(0);
  return S->SetPassword(S, Flags, New.Data());
}

// Flags say whose password Text is. With DRIVE_PASSWORD_ADMIN the session opens as Admin1, or as
// BandMaster0 on an Enterprise drive; with 0 it opens as User1.
[[gnu::always_inline]] inline EFI_STATUS UnlockWith(BenchPlatform &P, UINT16 Flags, const char *Text) {
  Password Credential(Text);
  DriveSecurityProtocol *S = P.Security(0);
  return S->Unlock(S, Flags, Credential.Data());
}

// Here Flags choose what is disabled, not whose password is given: both callers pass kAdmin. With
// 0 the call turns User1 off, with DRIVE_PASSWORD_ADMIN it reverts the drive.
[[gnu::always_inline]] inline EFI_STATUS DisableWith(BenchPlatform &P, UINT16 Flags, const char *Text) {
  Password Credential(Text);
  DriveSecurityProtocol *S = P.Security(0);
  return S->DisableSecurity(S, Flags, Credential.Data());
}

// For a factory attach, the boot done beforehand is the whole set-up; attaching here would use up
// the step to be measured.
bool Nothing(BenchPlatform &, std::string &) { return true; }

bool Attached(BenchPlatform &P, std::string &What) { return AttachDrive(P, What); }

// The order is fixed, since provisioning calls through the protocol that the attach installs. The
// && also stops at the first failure, so that What names the step that went wrong.
bool Provisioned(BenchPlatform &P, std::string &What) { return AttachDrive(P, What) && ProvisionDrive(P, What); }

bool ProvisionedWithUser(BenchPlatform &P, std::string &What) { return Provisioned(P, What) && EnableUser(P, What); }

// Leaves the driver attached while the drive loses power behind it. The lock is checked before
// anything is measured, because an unlock of a drive that was already open would pass its effect
// check without having done anything.
bool LockedAfterPowerCycle(BenchPlatform &P, std::string &What) {
  if (!Provisioned(P, What)) {
    return false;
  }
  P.Drive(0).PowerCycle();
  return Holds(P.Drive(0).ReadLocked(), "drive locked after power cycle", What);
}

// The same route with User1 enabled before the power cycle, so that the measured unlock can open
// its session as User1.
bool UserLockedAfterPowerCycle(BenchPlatform &P, std::string &What) {
  if (!ProvisionedWithUser(P, What)) {
    return false;
  }
  P.Drive(0).PowerCycle();
  return Holds(P.Drive(0).ReadLocked(), "drive locked after power cycle", What);
}

// Provisioning leaves the range locked, so this unlock gives the reset entries something to
// relock. Without it their check for ReadLocked would hold even if the reset had no effect.
bool ProvisionedUnlocked(BenchPlatform &P, std::string &What) {
  return Provisioned(P, What) && UnlockAsAdmin(P, What);
}

// Both locks must be off, since the driver may clear them with separate Sets: a drive that became
// readable but not writable is not unlocked.
bool Unlocked(BenchPlatform &P) { return !P.Drive(0).ReadLocked() && !P.Drive(0).WriteLocked(); }

void DetachAgain(BenchPlatform &P) { (void)P.Detach(0); }  // undoes a measured attach

// The measured calls several operations share.
EFI_STATUS RunAttach(BenchPlatform &P) { return P.Attach(0); }

// The measured calls take their input from constants and the drive's configuration, so a repeated
// run asks for the same thing. RunReplayed relies on this: it gives up when a run departs from the
// recorded commands.
EFI_STATUS RunGetStatus(BenchPlatform &P) {
  DriveSecurityProtocol *S = P.Security(0);
  return S->GetStatus(S, &gLastStatusWord);
}

EFI_STATUS RunProvision(BenchPlatform &P) { return SetPasswordText(P, DRIVE_PASSWORD_ADMIN, kAdmin); }

EFI_STATUS RunUnlockAsAdmin(BenchPlatform &P) { return UnlockWith(P, DRIVE_PASSWORD_ADMIN, kAdmin); }

EFI_STATUS RunChangeAdmin(BenchPlatform &P) { return SetPasswordPair(P, DRIVE_PASSWORD_ADMIN, kAdmin, kNewAdmin); }

EFI_STATUS RunPsidRevert(BenchPlatform &P) {
  // PsidRevert is given a pointer and no length, so the text has to be terminated, which data() of
  // a std::string provides. The local copy also keeps the drive's own configuration out of the
  // call.
  std::string Psid = P.Drive(0).Config().psid;
  PsidRevertProtocol *R = P.PsidRevert(0);
  return R->PsidRevert(R, Psid.data());
}

// The driver opens an Enterprise session without a credential and
// authenticates after it; a StartSession that carries the credential, named
// "HostChallenge" as an Enterprise drive knows it, saves that exchange. The
// driver never sends an Enterprise StartSession with a credential, so those
// floors open their sessions with the bench's own StartSession.
constexpr const char kEnterpriseAuthenticate[] = "an Authenticate after the StartSession (+1 s +1 r)";

// The administrator's password is stored under three authorities on an Enterprise drive.
// Provisioning and a password change must reach all three, and a PSID revert must return all three
// to the MSID, so checking one alone would miss an exchange that stopped half-way.
bool SamePins(BenchPlatform &P, const std::vector<uint8_t> &Pin) {
  return PinIs(P, sim::Authority::Sid, Pin) && PinIs(P, sim::Authority::BandMaster0, Pin) &&
         PinIs(P, sim::Authority::EraseMaster, Pin);
}

// Covers attach, GetStatus, provisioning, unlock, password change and PSID revert. The
// configuration has no Block SID or Data Removal feature, and there are no user or TPer reset
// entries for this kind of drive.
void AddEnterpriseOperations(std::vector<Operation> &Ops) {
  sim::DriveConfig Enterprise;
  Enterprise.ssc = sim::Ssc::Enterprise;
  Enterprise.blockSidFeature = false;
  Enterprise.dataRemovalFeature = false;

  // In the floors, s is a send and r a receive. Here they add up to 4 + 3 = 7 sends and 6 + 3 = 9
  // receives; with the listed extras, a Level 0 receive and an Authenticate pair, the driver comes
  // to 8 and 11.
  Ops.push_back({"Enterprise: attach (factory drive)", Enterprise, Nothing,
                 RunAttach,
                 [](BenchPlatform &P, std::string &What) {
                   return Holds(P.Security(0) != nullptr && P.Context(0)->GlobalRangeState == kGlobalRangeLockingDisabled,
                                "both protocols installed, the global range asked", What);
                 },
                 DetachAgain,
                 {7, 9,
                  "as an Opal factory attach (4 s + 6 r), plus a BandMaster0 session opened with the MSID in "
                  "StartSession reading ReadLockEnabled: StartSession, Get, End of Session (3 s + 3 r)",
                  "GetStatus runs Level 0 again right after bring-up's (+1 r); an Authenticate after the StartSession "
                  "(+1 s +1 r)"}});

  Ops.push_back({"Enterprise: attach (provisioned drive)", Enterprise,
                 [](BenchPlatform &P, std::string &What) {
                   // Provisioning needs an attached drive, so the preparation attaches, provisions
                   // and detaches again. The measured attach then meets a drive that has its
                   // passwords already.
                   return Provisioned(P, What) && Step(P.Detach(0), "DetachDevice", What);
                 },
                 RunAttach,
                 [](BenchPlatform &P, std::string &What) {
                   // Once provisioning has changed BandMaster0's PIN, a session opened with the
                   // MSID would be refused and counted as a try. Zero tries shows that Level 0
                   // gave the answer instead, which is why this floor lacks the 3 + 3 of the
                   // factory attach's extra session.
                   return Holds(P.Security(0) != nullptr &&
                                    P.Context(0)->GlobalRangeState == kGlobalRangeLockingEnabled &&
                                    P.Drive(0).Tries(sim::Authority::BandMaster0) == 0,
                                "both protocols installed, locking enabled known without a BandMaster0 try", What);
                 },
                 DetachAgain,
                 {4, 6, "as an Opal factory attach; Level 0's LockingEnabled answers for the global range",
                  "GetStatus runs Level 0 again right after bring-up's (+1 r)"}});

  Ops.push_back({"Enterprise: GetStatus", Enterprise, Attached,
                 RunGetStatus,
                 [](BenchPlatform &P, std::string &What) {
                   // The whole word is compared, bits 0 and 9 being set in 0x0201, so a bit too
                   // many fails as surely as a missing one. The Opal entry tests a single bit.
                   return Holds(gLastStatusWord == 0x0201, "Enterprise bit and locking supported reported", What);
                 },
                 nullptr, {0, 1, "Level 0 discovery (1 r); the global-range answer is kept from the attach", ""}});

  // Level 0 is a receive without a send, hence 3 + 6 = 9 sends against 10 receives. Three
  // Authenticates and the StartSession and End of Session of a third session bring the driver to 9
  // + 3 + 2 = 14 sends and 15 receives.
  Ops.push_back({"Enterprise: provision (SetPassword admin)", Enterprise, Attached,
                 RunProvision,
                 [](BenchPlatform &P, std::string &What) {
                   return Holds(SamePins(P, HeldPin(kAdmin)) && P.Drive(0).ReadLockEnabled() &&
                                    P.Drive(0).ReadLocked(),
                                "SID, BandMaster0 and EraseMaster PINs set, global range locked", What);
                 },
                 nullptr,
                 {9, 10,
                  "Level 0 to choose (1 r); SID session opened with the MSID: Set C_PIN_SID (3 s + 3 r); BandMaster0 "
                  "session opened with the MSID: Set C_PIN_BandMaster0, Authenticate EraseMaster, Set "
                  "C_PIN_EraseMaster, one Set of the five global-range columns, End of Session (6 s + 6 r)",
                  "an Authenticate after each of its three StartSessions (+3 s +3 r); a third session, as "
                  "BandMaster0 with the new password, for the global range (+2 s +2 r)"}});

  Ops.push_back({"Enterprise: unlock as administrator", Enterprise, LockedAfterPowerCycle,
                 RunUnlockAsAdmin,
                 [](BenchPlatform &P, std::string &What) { return Holds(Unlocked(P), "drive unlocked", What); },
                 nullptr,
                 {3, 3, "StartSession as BandMaster0 with the password, one Set of ReadLocked and WriteLocked, End of "
                        "Session",
                  kEnterpriseAuthenticate}});

  // One call fewer than provisioning each way, since the global-range columns stay as they are:
  // the BandMaster0 session takes five calls here, not six.
  Ops.push_back({"Enterprise: change admin password", Enterprise, Provisioned,
                 RunChangeAdmin,
                 [](BenchPlatform &P, std::string &What) {
                   return Holds(SamePins(P, HeldPin(kNewAdmin)), "SID, BandMaster0 and EraseMaster PINs changed",
                                What);
                 },
                 nullptr,
                 {8, 9,
                  "Level 0 to choose (1 r); SID session: Set C_PIN_SID (3 s + 3 r); BandMaster0 session: Set "
                  "C_PIN_BandMaster0, Authenticate EraseMaster, Set C_PIN_EraseMaster, End of Session (5 s + 5 r)",
                  "an Authenticate after each StartSession (+2 s +2 r)"}});

  Ops.push_back({"Enterprise: PSID revert", Enterprise, Provisioned,
                 RunPsidRevert,
                 [](BenchPlatform &P, std::string &What) {
                   // The count must be exactly 1: 0 would mean that the data outlived the revert,
                   // and a higher number that it was erased more than once.
                   return Holds(SamePins(P, MsidPin(P)) && !P.Drive(0).ReadLockEnabled() &&
                                    P.Drive(0).EraseCount() == 1,
                                "every PIN back to the MSID, locking off, data erased", What);
                 },
                 nullptr,
                 {2, 2, "StartSession as PSID with the PSID, RevertSP of the Admin SP, after which the TPer ends the "
                        "session",
                  kEnterpriseAuthenticate}});
}

// The order of the entries is the order in which their benchmarks are registered. The last braces
// hold the floor's sends and receives, how it is made up, and what the driver spends beyond it,
// empty when it spends nothing more. A null undo suits calls whose driver state RunReplayed
// restores by putting the drive context back.
std::vector<Operation> MakeOperations() {
  sim::DriveConfig Opal;  // Opal SSC 2, Block SID and Data Removal features
  std::vector<Operation> Ops;

  // The detach given as undo is what makes an attach repeatable: it runs after the recorded attach
  // and after each replayed one, outside the timing, so the next attach finds the drive detached.
  Ops.push_back({"attach (factory drive)", Opal, Nothing,
                 RunAttach,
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
                   // The detach follows the unlock, so the drive stays open with no driver on it.
                   // That is the state in which the measured attach has to send a TPer reset.
                   return ProvisionedUnlocked(P, What) && Step(P.Detach(0), "DetachDevice", What);
                 },
                 RunAttach,
                 [](BenchPlatform &P, std::string &What) {
                   // Exactly one reset is expected, so one sent during the preparation or sent
                   // twice would show. ReadLocked then tells that it took effect, because the
                   // preparation had left the drive unlocked.
                   return Holds(P.Drive(0).TperResetCount() == 1 && P.Drive(0).ReadLocked(),
                                "TPer reset relocked the drive", What);
                 },
                 DetachAgain,
                 {5, 6, "as a factory attach, plus the TPer reset (1 s on protocol 2, no answer)",
                  "GetStatus runs Level 0 again right after bring-up's (+1 r)"}});

  Ops.push_back({"GetStatus", Opal, Attached,
                 RunGetStatus,
                 [](BenchPlatform &P, std::string &What) {
                   return Holds((gLastStatusWord & DRIVE_STATUS_LOCKING_SUPPORTED) != 0, "locking supported reported",
                                What);
                 },
                 nullptr, {0, 1, "Level 0 discovery (1 r)", ""}});

  // With a floor of 0 and 0, any drive command at all is one too many.
  Ops.push_back({"GetCapabilities", Opal, Attached,
                 [](BenchPlatform &P) {
                   DriveSecurityProtocol *S = P.Security(0);
                   return S->GetCapabilities(S, &gLastCapabilities);
                 },
                 [](BenchPlatform &P, std::string &What) {
                   return Holds(gLastCapabilities != 0, "a capability word", What);
                 },
                 nullptr, {0, 0, "answered from what discovery recorded", ""}});

  // The floor is 5 + 5 = 10 sends, and 11 receives with Level 0. The driver adds 4 + 1 + 4 = 9
  // each way, making 19 and 20: two surplus sessions cost a StartSession and an End of Session
  // each, and five Sets in place of one are four more.
  Ops.push_back({"provision (SetPassword admin)", Opal, Attached,
                 RunProvision,
                 [](BenchPlatform &P, std::string &What) {
                   // Life cycle 9 stands for an active Locking SP, and the revert entries look for
                   // 8, inactive. Programmatic reset has to be on as well, or the TPer reset
                   // entries, which start from this state, would not relock the drive.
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

  // The driver's extras are 1 + 3 = 4 each way, so it takes 7 and 7 where 3 and 3 would do. The
  // unlock as user has no query session and stays at 4 and 4.
  Ops.push_back({"unlock as administrator", Opal, LockedAfterPowerCycle,
                 RunUnlockAsAdmin,
                 [](BenchPlatform &P, std::string &What) { return Holds(Unlocked(P), "drive unlocked", What); },
                 nullptr,
                 {3, 3, "StartSession as Admin1, one Set of ReadLocked and WriteLocked, End of Session",
                  "one Set per lock column (+1 s +1 r); a second Admin1 session reading User1's Enabled column "
                  "(+3 s +3 r)"}});

  Ops.push_back({"unlock as user", Opal, UserLockedAfterPowerCycle,
                 [](BenchPlatform &P) { return UnlockWith(P, 0, kUser); },
                 [](BenchPlatform &P, std::string &What) { return Holds(Unlocked(P), "drive unlocked", What); },
                 nullptr,
                 {3, 3, "StartSession as User1, one Set of ReadLocked and WriteLocked, End of Session",
                  "one Set per lock column (+1 s +1 r)"}});

  Ops.push_back({"set user password (enables User1)", Opal, Provisioned,
                 [](BenchPlatform &P) { return SetPasswordPair(P, DRIVE_PASSWORD_USER, kAdmin, kUser); },
                 [](BenchPlatform &P, std::string &What) {
                   return Holds(P.Drive(0).AuthorityEnabled(sim::Authority::User1), "User1 enabled", What);
                 },
                 nullptr,
                 {4, 4, "Admin1 session: Set User1 Enabled, Set C_PIN_User1 (two objects, two Sets), End of Session",
                  ""}});

  // The call and the check are those of the entry before; only the preparation differs. The
  // refused StartSession and the extra User1 session add 1 + 2 = 3 each way, so the driver goes
  // from 4 and 4 to 7 and 7.
  Ops.push_back({"set user password (User1 state not known)", Opal,
                 [](BenchPlatform &P, std::string &What) {
                   // A drive attached again: the driver has not yet seen whether User1 is enabled.
                   return Provisioned(P, What) && Step(P.Detach(0), "DetachDevice", What) && AttachDrive(P, What);
                 },
                 [](BenchPlatform &P) { return SetPasswordPair(P, DRIVE_PASSWORD_USER, kAdmin, kUser); },
                 [](BenchPlatform &P, std::string &What) {
                   return Holds(P.Drive(0).AuthorityEnabled(sim::Authority::User1), "User1 enabled", What);
                 },
                 nullptr,
                 {4, 4,
                  "as when the state is known: Admin1 may set User1 Enabled and C_PIN_User1 whatever User1's state",
                  "a StartSession as User1 with the administrator's password first, refused (+1 s +1 r), and a User1 "
                  "session opened with the new PIN afterwards, which clears any try the refusal counted (+2 s +2 r)"}});

  Ops.push_back({"change user password (with the user's)", Opal, ProvisionedWithUser,
                 [](BenchPlatform &P) { return SetPasswordPair(P, DRIVE_PASSWORD_USER, kUser, kNewUser); },
                 [](BenchPlatform &P, std::string &What) {
                   return Holds(PinIs(P, sim::Authority::User1, HeldPin(kNewUser)), "User1 PIN changed", What);
                 },
                 nullptr, {3, 3, "User1 session, Set C_PIN_User1, End of Session", ""}});

  Ops.push_back({"change user password (with the admin's)", Opal, ProvisionedWithUser,
                 [](BenchPlatform &P) { return SetPasswordPair(P, DRIVE_PASSWORD_USER, kAdmin, kNewUser); },
                 [](BenchPlatform &P, std::string &What) {
                   // The tries are checked besides the PIN, because a refused StartSession counts
                   // against User1. If that count were left standing, a password change by the
                   // administrator would bring the user closer to the drive's try limit.
                   return Holds(PinIs(P, sim::Authority::User1, HeldPin(kNewUser)) &&
                                    P.Drive(0).Tries(sim::Authority::User1) == 0,
                                "User1 PIN changed, no failed User1 authentication left counted", What);
                 },
                 nullptr,
                 {3, 3, "Admin1 session, Set C_PIN_User1, End of Session",
                  "a StartSession as User1 with the administrator's password first, refused (+1 s +1 r), which the "
                  "drive counts as a failed User1 authentication; a User1 session opened with the new PIN "
                  "afterwards clears the count (+2 s +2 r)"}});

  Ops.push_back({"change admin password", Opal, Provisioned,
                 RunChangeAdmin,
                 [](BenchPlatform &P, std::string &What) {
                   // An Opal drive holds the administrator's password twice, for SID in the Admin
                   // SP and for Admin1 in the Locking SP. Were just one changed, the unlock would
                   // want one password and the revert of the Admin SP another.
                   return Holds(PinIs(P, sim::Authority::Sid, HeldPin(kNewAdmin)) &&
                                    PinIs(P, sim::Authority::Admin1, HeldPin(kNewAdmin)),
                                "SID and Admin1 PINs changed", What);
                 },
                 nullptr,
                 {6, 7,
                  "Level 0 to choose (1 r); SID session: Set C_PIN_SID (3 s + 3 r); Admin1 session: Set "
                  "C_PIN_Admin1 (3 s + 3 r): two SPs, two sessions",
                  ""}});

  Ops.push_back({"disable user", Opal, ProvisionedWithUser,
                 [](BenchPlatform &P) { return DisableWith(P, 0, kAdmin); },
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
                 [](BenchPlatform &P) { return DisableWith(P, DRIVE_PASSWORD_ADMIN, kAdmin); },
                 [](BenchPlatform &P, std::string &What) {
                   // An erase count of 0 is what this revert has to achieve: the global range's
                   // key must survive, which needs the range unlocked before RevertSP. With the
                   // listed extras of 1 + 2 + 3 = 6, the driver takes 11 and 11 for a floor of 5
                   // and 5.
                   return Holds(P.Drive(0).LockingSpLifeCycle() == 8 && P.Drive(0).EraseCount() == 0 &&
                                    PinIs(P, sim::Authority::Sid, MsidPin(P)),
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

  // The session for the erase-time estimate is a full one of its own, so the driver takes 5 and 5
  // where the revert itself needs 2 and 2.
  Ops.push_back({"PSID revert", Opal, Provisioned,
                 RunPsidRevert,
                 [](BenchPlatform &P, std::string &What) {
                   return Holds(P.Drive(0).LockingSpLifeCycle() == 8 &&
                                    PinIs(P, sim::Authority::Sid, MsidPin(P)),
                                "Locking SP inactive, SID back to the MSID", What);
                 },
                 nullptr,
                 {2, 2, "StartSession as PSID, Revert of the Admin SP, after which the TPer ends the session",
                  "an anonymous Admin SP session reading the active data removal mechanism for the erase-time "
                  "estimate (+3 s +3 r; a Get inside the PSID session would cost +1 s +1 r)"}});
  AddEnterpriseOperations(Ops);
  return Ops;
}

}  // namespace

const char *AdminPassword() { return kAdmin; }
const char *NewAdminPassword() { return kNewAdmin; }
const char *UserPassword() { return kUser; }
const char *NewUserPassword() { return kNewUser; }

// Credentials go out byte-reversed, so the drive holds a password back to front:
// "correct-horse-42" is kept as "24-esroh-tcerroc". A comparison with the text as typed would fail
// after a successful change.
std::vector<uint8_t> HeldPin(const char *Password) {
  std::string Text(Password);
  return std::vector<uint8_t>(Text.rbegin(), Text.rend());
}

// Not reversed, unlike HeldPin: the configuration has the MSID in the order in which the drive
// holds it. Use this after a revert and HeldPin after a SetPassword.
std::vector<uint8_t> MsidPin(BenchPlatform &P) {
  const std::string &Msid = P.Drive(0).Config().msid;
  return std::vector<uint8_t>(Msid.begin(), Msid.end());
}

// Looks into the simulated drive instead of opening a session with the PIN, so the check itself
// sends no command and leaves the try counters alone.
bool PinIs(BenchPlatform &P, sim::Authority Authority, const std::vector<uint8_t> &Pin) {
  return P.Drive(0).Pin(Authority) == Pin;
}

bool AttachDrive(BenchPlatform &P, std::string &What) { return Step(P.Attach(0), "AttachDevice", What); }

// Makes the same call as RunProvision, but as a set-up step that reports its failure in What.
// EnableUser and UnlockAsAdmin depend on the password it sets.
bool ProvisionDrive(BenchPlatform &P, std::string &What) {
  return Step(SetPasswordText(P, DRIVE_PASSWORD_ADMIN, kAdmin), "SetPassword(admin)", What);
}

bool EnableUser(BenchPlatform &P, std::string &What) {
  return Step(SetPasswordPair(P, DRIVE_PASSWORD_USER, kAdmin, kUser), "SetPassword(user)", What);
}

// Works while kAdmin is in force; after RunChangeAdmin the drive expects kNewAdmin.
bool UnlockAsAdmin(BenchPlatform &P, std::string &What) {
  return Step(UnlockWith(P, DRIVE_PASSWORD_ADMIN, kAdmin), "Unlock(admin)", What);
}

// Built on the first call and kept until the program ends. RegisterOperationBenchmarks hands out
// the addresses of entries and FindOperation returns one, so the vector must not be rebuilt or
// grown afterwards.
const std::vector<Operation> &Operations() {
  static const std::vector<Operation> Ops = MakeOperations();
  return Ops;
}

// Matches the whole name exactly, with any part in parentheses, and returns null when there is
// none. Renaming an entry changes what is found here and also the op/ name of its benchmark.
const Operation *FindOperation(const std::string &Name) {
  for (const Operation &Op : Operations()) {
    if (Name == Op.Name) {
      return &Op;
    }
  }
  return nullptr;
}

}  // namespace perf
