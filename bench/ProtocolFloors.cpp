/*
 * Reaches the result of a benchmarked operation by issuing TCG commands directly, one named
 * command sequence per operation. FindFloorRun picks an entry from a table that is built once; an
 * entry pairs the sequence with a check of its effect, or with nullptr where this table has none.
 * The sequences are && chains of steps wrapped in Ok, so the first failing step stops the run and
 * leaves its description in What. Messages are built in, sent from and answered into the one
 * gDriver.ComBuffer under the one gDriver.Session, so an answer has to be taken and used before
 * the next call is built. Apart from the attach sequences, which do the bring-up themselves, a
 * sequence expects drive 0 to have its context already.
 */
#include "bench/ProtocolFloors.h"

#include <cstdio>
#include <cstring>
#include <vector>

#include "bench/EnterpriseStartSession.h"
#include "bench/Operations.h"
#include "comm/ResponseDecoding.h"
#include "comm/SessionExchange.h"
#include "comm/Transport.h"
#include "drive/BringUp.h"
#include "drive/Discovery.h"
#include "ops/SessionSteps.h"
#include "ops/UnlockReset.h"
#include "records/DriverState.h"
#include "records/SessionRecords.h"
#include "tcg/Columns.h"
#include "tcg/MethodCalls.h"
#include "tcg/SessionManagerCalls.h"
#include "tests/support/CredentialBuffers.h"

namespace perf {

namespace {

// One value of a Set; the name is what an Enterprise drive knows the column by.
bool Ok(EFI_STATUS Status, const char *Step, std::string &What) {
  // Turns a status into a link of an && chain: the step itself has already run as the argument,
  // and What is written only on failure. EFI_ERROR tests the top bit, so a warning status counts
  // as success.
  if (EFI_ERROR(Status)) {
    // Room for the longest step name used here: 41 characters for "StartSession as BandMaster0
    // with the MSID", 22 of fixed text, 16 hex digits and the terminator make 80.
    char Text[96];
    std::snprintf(Text, sizeof(Text), "%s failed with status 0x%llx", Step, (unsigned long long)Status);
    What = Text;
    return false;
  }
  return true;
}

// Sends what a builder has just left in ComBuffer and does not wait for the reply; the caller must
// follow with ReceiveAnswer, which SetColumns and Call do.
EFI_STATUS Send(DriveContext *C) {
  return SendComPacket(C, kSecurityProtocolTcg, SwapComId(C->BaseComId), gDriver.ComBuffer, gDriver.ComBufferSize);
}

// One Set of several columns of one object, answered.
EFI_STATUS SetColumns(DriveContext *C, TcgUid Object, const std::vector<SetValue> &Values) {
  // All the values travel in one method call, so five columns cost the same single request as one.
  // Values holds pointers to the caller's bytes, which must stay alive for the duration of this
  // call.
  EFI_STATUS Status =
      BuildSet(C, gDriver.Session, gDriver.ComBuffer, gDriver.ComBufferSize, Object, Values.data(), Values.size());
  if (EFI_ERROR(Status)) {
    return Status;
  }
  Status = Send(C);
  return EFI_ERROR(Status) ? Status : ReceiveAnswer(C);
}

// For methods without arguments, here Activate. A build error returns before anything is sent, so
// the drive's state is then unchanged.
EFI_STATUS Call(DriveContext *C, TcgUid Object, TcgUid Method) {
  EFI_STATUS Status = BuildParameterlessCall(C, gDriver.Session, gDriver.ComBuffer, gDriver.ComBufferSize, Object, Method);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  Status = Send(C);
  return EFI_ERROR(Status) ? Status : ReceiveAnswer(C);
}

// A Revert or RevertSP that the TPer answers by ending the session itself.
EFI_STATUS RevertEndingSession(DriveContext *C, TcgUid Object, TcgUid Method, UINT8 KeepGlobalRangeKey) {
  EFI_STATUS Status = SendRevertCall(C, gDriver.Session, Object, Method, KeepGlobalRangeKey);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  // The session may already be gone when the answer is read, so an error here is not yet a
  // failure: it is accepted if ComBuffer holds the TPer's close-session message. That test has to
  // come before anything else overwrites the buffer. On either accepted outcome the session record
  // is cleared, so callers go straight to their next StartSession without an End.
  Status = ReceiveAnswer(C);
  if (EFI_ERROR(Status) && IsTperCloseSession(gDriver.ComBuffer, gDriver.ComBufferSize) != EFI_SUCCESS) {
    return Status;
  }
  *gDriver.Session = SessionState{};
  return EFI_SUCCESS;
}

// The length comes from strlen, so the terminator is not part of the credential and a zero byte
// would end it early.
EFI_STATUS Open(DriveContext *C, TcgUid Sp, TcgUid Authority, const char *Password) {
  return StartAuthenticatedSession(C, Sp, Authority, (const UINT8 *)Password, std::strlen(Password));
}

EFI_STATUS End(DriveContext *C) { return EndSession(C, gDriver.Session, gDriver.ComBuffer, gDriver.ComBufferSize); }

// One Set clearing both locks of the global range, answered.
EFI_STATUS ClearGlobalRangeLocks(DriveContext *C) {
  // Only the two Locked columns are written. The two LockEnabled columns keep their values, so the
  // range stays under lock control and can be locked again by a later reset.
  const UINT8 Zero = 0;
  return SetColumns(C, kLockingGlobalRangeUid,
                    {{kReadLockedColumn, kReadLockedColumnName, &Zero, 1, kSetValueInteger},
                     {kWriteLockedColumn, kWriteLockedColumnName, &Zero, 1, kSetValueInteger}});
}

// One Set enabling and setting both locks of the global range, and the
// resets that lock it again, answered.
EFI_STATUS LockGlobalRange(DriveContext *C, const UINT8 *ResetTypes, UINT64 ResetTypeCount) {
  // One serves all four flags, each passed as a one-byte integer. ResetTypes goes as a byte list
  // with one entry per byte, so callers can pass sizeof of their array: {0, 3} gives a count of 2,
  // {0} a count of 1.
  const UINT8 One = 1;
  return SetColumns(C, kLockingGlobalRangeUid,
                    {{kReadLockEnabledColumn, kReadLockEnabledColumnName, &One, 1, kSetValueInteger},
                     {kWriteLockEnabledColumn, kWriteLockEnabledColumnName, &One, 1, kSetValueInteger},
                     {kReadLockedColumn, kReadLockedColumnName, &One, 1, kSetValueInteger},
                     {kWriteLockedColumn, kWriteLockedColumnName, &One, 1, kSetValueInteger},
                     {kLockOnResetColumn, kLockOnResetColumnName, ResetTypes, ResetTypeCount, kSetValueByteList}});
}

// Authority and Password must belong together. Admin1 and User1 both work because the Set touches
// only ReadLocked and WriteLocked, the two columns whose ACEs the provision sequence opens to
// User1 and User2.
bool UnlockFloor(BenchPlatform &P, TcgUid Authority, const char *Password, std::string &What) {
  DriveContext *C = P.Context(0);
  return Ok(Open(C, kLockingSpUid, Authority, Password), "StartSession", What) &&
         Ok(ClearGlobalRangeLocks(C), "Set of both lock columns", What) &&
         Ok(End(C), "End of Session", What);
}

// Starts from the device record, not the context, because the context comes into being during
// bring-up. With Reset false the last term is true without sending anything; with Reset true the
// TPer reset comes last, once the drive is brought up.
bool AttachFloor(BenchPlatform &P, bool Reset, std::string &What) {
  StorageDeviceRecord *Record = P.DeviceRecord(0);
  return Ok(CheckTcgProtocolSupport(Record, kDeviceKindPort), "protocol list", What) &&
         Ok(BringUpDrive(Record, kDeviceKindPort), "bring-up", What) &&
         (!Reset || Ok(ResetTper(Record, kDeviceKindPort), "TPer reset", What));
}

// Every credential goes out reversed: reversed here, the PSID arrives as printed.
std::string ReversedPsid(BenchPlatform &P) {
  const std::string &Psid = P.Drive(0).Config().psid;
  return std::string(Psid.rbegin(), Psid.rend());
}

// Bring-up left its context in the record; the MSID is what it came for.
bool BroughtUp(BenchPlatform &P, std::string &What) {
  // The null test must stay first, since it guards the MsidLength read. Only the length of the
  // MSID is compared, not its bytes.
  DriveContext *C = P.Context(0);
  bool Done = C != nullptr && C->MsidLength == P.Drive(0).Config().msid.size();
  if (!Done) {
    What = "missing effect: context with the MSID";
  }
  return Done;
}

// An Enterprise floor opens each session with its credential in StartSession
// (bench/EnterpriseStartSession.h); the rest are the driver's own calls.
struct Credential {
  // Borrowed, not owned: the bytes lie in the context's Msid or in the caller's string and must
  // stay unchanged until the last session opened with them.
  const UINT8 *Bytes;
  UINT64 Length;
};

Credential MsidOf(const DriveContext *C) { return {C->Msid, C->MsidLength}; }  // held reversed: sent as read

Credential PasswordOf(const char *Password) { return {(const UINT8 *)Password, std::strlen(Password)}; }

EFI_STATUS OpenEnterprise(DriveContext *C, TcgUid Sp, TcgUid Authority, Credential Old) {
  return StartEnterpriseSession(C, Sp, Authority, Old.Bytes, Old.Length);
}

// SID's PIN in an Admin SP session, then BandMaster0's and EraseMaster's in
// one Locking SP session (EraseMaster authenticated inside it), each session
// opened with Old; with Lock the global range is locked in that same session.
bool SetEnterprisePins(BenchPlatform &P, Credential Old, const char *New, bool Lock, std::string &What) {
  // Old is needed three times, since SID, BandMaster0 and EraseMaster each hold a PIN of their own
  // and changing one leaves the others at the old value. Its length is passed to Authenticate as a
  // UINT8, so it must fit in one byte.
  DriveContext *C = P.Context(0);
  const UINT8 PowerCycleOnly[] = {0};  // an Enterprise TPer has no programmatic reset
  // EraseMaster is authenticated with Old before its own PIN is replaced. BandMaster0's PIN has
  // already changed by then, but its session was opened earlier and goes on. With Lock false the
  // || skips the range Set, so a password change leaves the lock columns alone.
  return Ok(RunLevel0Discovery(C), "Level 0", What) &&
         Ok(OpenEnterprise(C, kAdminSpUid, kSidUid, Old), "StartSession as SID", What) &&
         Ok(SetPinColumn(C, kCPinSidUid, testsupport::Cred(New)), "Set C_PIN_SID", What) && Ok(End(C), "End of Session", What) &&
         Ok(OpenEnterprise(C, kEnterpriseLockingSpUid, kBandMaster0Uid, Old), "StartSession as BandMaster0", What) &&
         Ok(SetPinColumn(C, kCPinBandMaster0Uid, testsupport::Cred(New)), "Set C_PIN_BandMaster0", What) &&
         Ok(SendAuthenticate(C, kEraseMasterUid, Old.Bytes, (UINT8)Old.Length), "Authenticate EraseMaster", What) &&
         Ok(ReceiveAuthentication(C), "Authenticate EraseMaster answer", What) &&
         Ok(SetPinColumn(C, kCPinEraseMasterUid, testsupport::Cred(New)), "Set C_PIN_EraseMaster", What) &&
         (!Lock || Ok(LockGlobalRange(C, PowerCycleOnly, sizeof(PowerCycleOnly)),
                      "Set of the five global-range columns", What)) &&
         Ok(End(C), "End of Session", What);
}

// Bring-up, then BandMaster0 with the MSID reads ReadLockEnabled: what the
// status word's locking bit needs, kept in the context as the driver keeps it.
bool EnterpriseAttachFloor(BenchPlatform &P, std::string &What) {
  // Nothing below may run after a failed bring-up, because the context it reads would not be
  // ready.
  if (!AttachFloor(P, false, What)) {
    return false;
  }
  DriveContext *C = P.Context(0);
  GetRequest Request;
  // Starts at a value that is neither 0 nor 1, so an untouched byte cannot be taken for "enabled".
  UINT8 ReadLockEnabled = 0xFF;
  UINT32 Size = sizeof(ReadLockEnabled);
  // GetColumn fills Request and ExtractGetValue uses it to find the value in the answer. The
  // extraction comes before End because ending the session reuses the same ComBuffer.
  if (!(Ok(OpenEnterprise(C, kEnterpriseLockingSpUid, kBandMaster0Uid, MsidOf(C)),
           "StartSession as BandMaster0 with the MSID", What) &&
        Ok(GetColumn(C, kLockingGlobalRangeUid, kReadLockEnabledColumn, kReadLockEnabledColumnName, &Request),
           "Get ReadLockEnabled", What) &&
        Ok(ExtractGetValue(C, gDriver.ComBuffer, gDriver.ComBufferSize, &Request, &Size, &ReadLockEnabled),
           "ReadLockEnabled in the answer", What) &&
        Ok(End(C), "End of Session", What))) {
    return false;
  }
  // Written only after the whole chain has succeeded; a failed read leaves the state as bring-up
  // left it. Only 1 means enabled: a value of 0 gives kGlobalRangeLockingDisabled.
  C->GlobalRangeState = ReadLockEnabled == 1 ? kGlobalRangeLockingEnabled : kGlobalRangeLockingDisabled;
  return true;
}

void AddEnterpriseFloorRuns(std::vector<FloorRun> &Runs) {
  Runs.push_back({"Enterprise: attach (factory drive)", EnterpriseAttachFloor,
                  [](BenchPlatform &P, std::string &What) {
                    if (!BroughtUp(P, What)) {
                      return false;
                    }
                    // Compares both sides: what the context now believes and what the simulated
                    // drive really holds.
                    if (P.Context(0)->GlobalRangeState != kGlobalRangeLockingDisabled || P.Drive(0).ReadLockEnabled()) {
                      What = "missing effect: the global range read as not locking";
                      return false;
                    }
                    return true;
                  }});
  Runs.push_back({"Enterprise: attach (provisioned drive)",
                  [](BenchPlatform &P, std::string &What) {
                    if (!AttachFloor(P, false, What)) {
                      return false;
                    }
                    DriveContext *C = P.Context(0);
                    // No session is opened: the flags gathered during bring-up already say that
                    // locking is enabled. Provisioning replaced BandMaster0's PIN, so a try with
                    // the MSID would fail and be counted. A clear flag gives "not queried" rather
                    // than "disabled", because the column itself was not read.
                    C->GlobalRangeState =
                        (C->LockingFeatureFlags & kLockingEnabled) != 0 ? kGlobalRangeLockingEnabled : kGlobalRangeNotQueried;
                    return true;
                  },
                  [](BenchPlatform &P, std::string &What) {
                    if (!BroughtUp(P, What)) {
                      return false;
                    }
                    // A try count of zero shows that the state was learned without a failed
                    // BandMaster0 authentication.
                    if (P.Context(0)->GlobalRangeState != kGlobalRangeLockingEnabled ||
                        P.Drive(0).Tries(sim::Authority::BandMaster0) != 0) {
                      What = "missing effect: locking enabled known without a BandMaster0 try";
                      return false;
                    }
                    return true;
                  }});
  Runs.push_back({"Enterprise: provision (SetPassword admin)",
                  [](BenchPlatform &P, std::string &What) {
                    // The MSID is the old credential of all three authorities on a factory drive.
                    // Lock is true, so the range is locked in the same session that sets the band
                    // PINs.
                    return SetEnterprisePins(P, MsidOf(P.Context(0)), AdminPassword(), true, What);
                  },
                  nullptr});
  Runs.push_back({"Enterprise: unlock as administrator",
                  [](BenchPlatform &P, std::string &What) {
                    DriveContext *C = P.Context(0);
                    // The same steps as UnlockFloor, but with the Enterprise way of opening a
                    // session and BandMaster0 in the place of Admin1.
                    return Ok(OpenEnterprise(C, kEnterpriseLockingSpUid, kBandMaster0Uid, PasswordOf(AdminPassword())),
                              "StartSession as BandMaster0", What) &&
                           Ok(ClearGlobalRangeLocks(C), "Set of both lock columns", What) &&
                           Ok(End(C), "End of Session", What);
                  },
                  nullptr});
  Runs.push_back({"Enterprise: change admin password",
                  [](BenchPlatform &P, std::string &What) {
                    // Lock is false: the range was set up at provisioning and only the three PINs
                    // change.
                    return SetEnterprisePins(P, PasswordOf(AdminPassword()), NewAdminPassword(), false, What);
                  },
                  nullptr});
  Runs.push_back({"Enterprise: PSID revert",
                  [](BenchPlatform &P, std::string &What) {
                    DriveContext *C = P.Context(0);
                    // Held in a named string so that the pointer from c_str() stays valid while
                    // the session is being opened.
                    std::string Psid = ReversedPsid(P);
                    // RevertSP is called on the SP the session is open to, here the Admin SP.
                    // There is no End step, since RevertEndingSession leaves the session closed.
                    return Ok(OpenEnterprise(C, kAdminSpUid, kPsidUid, PasswordOf(Psid.c_str())),
                              "StartSession as PSID", What) &&
                           Ok(RevertEndingSession(C, kThisSpUid, kRevertSpUid, 0), "RevertSP", What);
                  },
                  nullptr});
}

// The lambdas capture nothing and take all they need from the platform passed in, so an entry can
// be run repeatedly and on different platforms.
std::vector<FloorRun> MakeFloorRuns() {
  std::vector<FloorRun> Runs;
  Runs.push_back({"attach (factory drive)", [](BenchPlatform &P, std::string &What) { return AttachFloor(P, false, What); },
                  BroughtUp});
  Runs.push_back({"attach (provisioned, unlocked: TPer reset)",
                  [](BenchPlatform &P, std::string &What) { return AttachFloor(P, true, What); },
                  [](BenchPlatform &P, std::string &What) {
                    if (!BroughtUp(P, What)) {
                      return false;
                    }
                    // Both halves matter: exactly one reset reached the drive, and it locked
                    // reading again. The second holds only if provisioning enabled programmatic
                    // reset and listed it among the lock-on-reset types.
                    if (P.Drive(0).TperResetCount() != 1 || !P.Drive(0).ReadLocked()) {
                      What = "missing effect: TPer reset relocked the drive";
                      return false;
                    }
                    return true;
                  }});
  Runs.push_back({"provision (SetPassword admin)",
                  [](BenchPlatform &P, std::string &What) {
                    DriveContext *C = P.Context(0);
                    const char *Password = AdminPassword();
                    // The 3 works together with the Set of ProgrammaticResetEnable below: without
                    // that Set a TPer reset would not lock the range again.
                    const UINT8 ResetTypes[] = {0, 3};  // power cycle and programmatic reset
                    // The order carries the result. SID's PIN is set before Activate because
                    // activation gives Admin1 the PIN that SID has at that moment, which is why
                    // Admin1 can log in with Password though no step sets its PIN.
                    // ProgrammaticResetEnable is written while the SID session is still open, as
                    // it belongs to the Admin SP. The ACE calls only send, so each is paired with
                    // its own ReceiveAnswer before the next message is built.
                    return Ok(RunLevel0Discovery(C), "Level 0", What) &&
                           Ok(StartAuthenticatedSession(C, kAdminSpUid, kSidUid, C->Msid, C->MsidLength),
                              "StartSession as SID with the MSID", What) &&
                           Ok(SetPinColumn(C, kCPinSidUid, testsupport::Cred(Password)), "Set C_PIN_SID", What) &&
                           Ok(Call(C, kLockingSpUid, kActivateUid), "Activate", What) &&
                           Ok(SetByteColumn(C, kTperInfoUid, kProgrammaticResetEnableColumn, nullptr, 1),
                              "Set ProgrammaticResetEnable", What) &&
                           Ok(End(C), "End of Session", What) &&
                           Ok(Open(C, kLockingSpUid, kAdmin1Uid, Password), "StartSession as Admin1", What) &&
                           Ok(SendAceBooleanExprSet(C, kAceLockingGlobalRangeSetRdLockedUid, kUser1Uid, kUser2Uid),
                              "ACE Set (ReadLocked)", What) &&
                           Ok(ReceiveAnswer(C), "ACE Set (ReadLocked) answer", What) &&
                           Ok(SendAceBooleanExprSet(C, kAceLockingGlobalRangeSetWrLockedUid, kUser1Uid, kUser2Uid),
                              "ACE Set (WriteLocked)", What) &&
                           Ok(ReceiveAnswer(C), "ACE Set (WriteLocked) answer", What) &&
                           Ok(LockGlobalRange(C, ResetTypes, sizeof(ResetTypes)),
                              "Set of the five global-range columns", What) &&
                           Ok(End(C), "End of Session", What);
                  },
                  nullptr});
  Runs.push_back({"unlock as administrator",
                  [](BenchPlatform &P, std::string &What) { return UnlockFloor(P, kAdmin1Uid, AdminPassword(), What); },
                  nullptr});
  Runs.push_back({"unlock as user",
                  [](BenchPlatform &P, std::string &What) { return UnlockFloor(P, kUser1Uid, UserPassword(), What); },
                  nullptr});
  Runs.push_back({"set user password (User1 state not known)",
                  [](BenchPlatform &P, std::string &What) {
                    DriveContext *C = P.Context(0);
                    const UINT8 One = 1;
                    // Enabled is written without being read first. Writing 1 to a user already
                    // enabled changes nothing and costs one request, while a Get would cost one as
                    // well and might still have to be followed by the Set.
                    return Ok(Open(C, kLockingSpUid, kAdmin1Uid, AdminPassword()), "StartSession as Admin1", What) &&
                           Ok(SetColumns(C, kUser1Uid,
                                         {{kAuthorityEnabledColumn, kAuthorityEnabledColumnName, &One, 1,
                                           kSetValueInteger}}),
                              "Set User1 Enabled", What) &&
                           Ok(SetPinColumn(C, kCPinUser1Uid, testsupport::Cred(UserPassword())), "Set C_PIN_User1", What) &&
                           Ok(End(C), "End of Session", What);
                  },
                  nullptr});
  Runs.push_back({"change user password (with the admin's)",
                  [](BenchPlatform &P, std::string &What) {
                    DriveContext *C = P.Context(0);
                    // Enabled is not written here, so User1 must already be enabled. Admin1 sets
                    // the PIN directly, and the user's old password is not needed.
                    return Ok(Open(C, kLockingSpUid, kAdmin1Uid, AdminPassword()), "StartSession as Admin1", What) &&
                           Ok(SetPinColumn(C, kCPinUser1Uid, testsupport::Cred(NewUserPassword())), "Set C_PIN_User1", What) &&
                           Ok(End(C), "End of Session", What);
                  },
                  [](BenchPlatform &P, std::string &What) {
                    // The PIN must match in the reversed form the drive holds. Zero tries shows
                    // that no failed User1 login came before the change.
                    bool Done = PinIs(P, sim::Authority::User1, HeldPin(NewUserPassword())) &&
                                P.Drive(0).Tries(sim::Authority::User1) == 0;
                    if (!Done) {
                      What = "missing effect: User1 PIN changed with no failed User1 authentication";
                    }
                    return Done;
                  }});
  Runs.push_back({"revert with the admin password",
                  [](BenchPlatform &P, std::string &What) {
                    DriveContext *C = P.Context(0);
                    // The locks are cleared first because a RevertSP that keeps the global range's
                    // key (the final 1) is refused while the range is locked for both reading and
                    // writing. That call ends the Locking SP session, so SID needs a new one; it
                    // takes the same password because provisioning gave it to SID as well.
                    // Reverting the Admin SP second, with the Locking SP already inactive, lets
                    // the data outlive both steps.
                    return Ok(Open(C, kLockingSpUid, kAdmin1Uid, AdminPassword()), "StartSession as Admin1", What) &&
                           Ok(ClearGlobalRangeLocks(C), "Set of both lock columns", What) &&
                           Ok(RevertEndingSession(C, kThisSpUid, kRevertSpUid, 1), "RevertSP", What) &&
                           Ok(Open(C, kAdminSpUid, kSidUid, AdminPassword()), "StartSession as SID", What) &&
                           Ok(RevertEndingSession(C, kAdminSpUid, kRevertUid, 0), "Revert", What);
                  },
                  nullptr});
  Runs.push_back({"PSID revert",
                  [](BenchPlatform &P, std::string &What) {
                    DriveContext *C = P.Context(0);
                    std::string Psid = ReversedPsid(P);
                    // One session and one Revert are enough here: reverting the Admin SP takes the
                    // Locking SP back with it, and no password has to be known. Unlike the revert
                    // with the admin password, this does not preserve the data.
                    return Ok(Open(C, kAdminSpUid, kPsidUid, Psid.c_str()), "StartSession as PSID", What) &&
                           Ok(RevertEndingSession(C, kAdminSpUid, kRevertUid, 0), "Revert", What);
                  },
                  nullptr});
  AddEnterpriseFloorRuns(Runs);
  return Runs;
}

}  // namespace

// The table is built on the first call and never changed afterwards, so the returned pointer stays
// valid and callers must not free it. The name has to match exactly, including the "Enterprise: "
// prefix; an unknown name gives nullptr.
const FloorRun *FindFloorRun(const std::string &Operation) {
  static const std::vector<FloorRun> Runs = MakeFloorRuns();
  for (const FloorRun &Run : Runs) {
    if (Operation == Run.Operation) {
      return &Run;
    }
  }
  return nullptr;
}

}  // namespace perf
