#include "bench/ProtocolFloors.h"

#include <cstdio>
#include <cstring>
#include <vector>

#include "bench/Operations.h"
#include "comm/SessionExchange.h"
#include "comm/Transport.h"
#include "drive/BringUp.h"
#include "drive/Discovery.h"
#include "ops/SessionSteps.h"
#include "ops/UnlockReset.h"
#include "records/SessionRecords.h"
#include "tcg/MethodCalls.h"
#include "tcg/SessionManagerCalls.h"

namespace perf {

namespace {

// Locking_GlobalRange and Locking SP columns.
constexpr UINT8 kReadLockEnabled = 5;
constexpr UINT8 kWriteLockEnabled = 6;
constexpr UINT8 kReadLocked = 7;
constexpr UINT8 kWriteLocked = 8;
constexpr UINT8 kLockOnReset = 9;
constexpr UINT8 kProgrammaticResetEnable = 8;
constexpr UINT8 kAuthorityEnabled = 5;

struct ColumnValue {
  UINT8 Column;
  const VOID *Value;
  UINT64 Length;
  UINT32 Kind;
};

bool Ok(EFI_STATUS Status, const char *Step, std::string &What) {
  if (EFI_ERROR(Status)) {
    char Text[96];
    std::snprintf(Text, sizeof(Text), "%s failed with status 0x%llx", Step, (unsigned long long)Status);
    What = Text;
    return false;
  }
  return true;
}

EFI_STATUS Send(DriveContext *C) {
  return SendComPacket(C, kSecurityProtocolTcg, SwapComId(C->BaseComId), gComBuffer, gComBufferSize);
}

// One Set of several columns of one object, answered.
EFI_STATUS SetColumns(DriveContext *C, TcgUid Object, const std::vector<ColumnValue> &Values) {
  for (size_t I = 0; I < Values.size(); I++) {
    const ColumnValue &V = Values[I];
    EFI_STATUS Status = BuildSet(C, gSessionState, gComBuffer, gComBufferSize, Object, V.Column, nullptr, V.Value,
                                 V.Length, V.Kind, I == 0 ? kSetOpensCall : kSetContinuesCall,
                                 I + 1 == Values.size() ? kSetClosesCall : kSetLeavesCallOpen);
    if (EFI_ERROR(Status)) {
      return Status;
    }
  }
  EFI_STATUS Status = Send(C);
  return EFI_ERROR(Status) ? Status : ReceiveAnswer(C);
}

EFI_STATUS Call(DriveContext *C, TcgUid Object, TcgUid Method) {
  EFI_STATUS Status = BuildParameterlessCall(C, gSessionState, gComBuffer, gComBufferSize, Object, Method);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  Status = Send(C);
  return EFI_ERROR(Status) ? Status : ReceiveAnswer(C);
}

// A Revert or RevertSP that the TPer answers by ending the session itself.
EFI_STATUS RevertEndingSession(DriveContext *C, TcgUid Object, TcgUid Method, UINT8 KeepGlobalRangeKey) {
  EFI_STATUS Status = SendRevertCall(C, gSessionState, Object, Method, KeepGlobalRangeKey);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  Status = ReceiveAnswer(C);
  if (EFI_ERROR(Status) && IsTperCloseSession(gComBuffer, gComBufferSize) != EFI_SUCCESS) {
    return Status;
  }
  *gSessionState = SessionState{};
  return EFI_SUCCESS;
}

EFI_STATUS Open(DriveContext *C, TcgUid Sp, TcgUid Authority, const char *Password) {
  return StartAuthenticatedSession(C, Sp, Authority, (const UINT8 *)Password, std::strlen(Password));
}

EFI_STATUS End(DriveContext *C) { return EndSession(C, gSessionState, gComBuffer, gComBufferSize); }

bool UnlockFloor(BenchPlatform &P, TcgUid Authority, const char *Password, std::string &What) {
  DriveContext *C = P.Context(0);
  const UINT8 Zero = 0;
  return Ok(Open(C, kLockingSpUid, Authority, Password), "StartSession", What) &&
         Ok(SetColumns(C, kLockingGlobalRangeUid,
                       {{kReadLocked, &Zero, 1, kSetValueInteger}, {kWriteLocked, &Zero, 1, kSetValueInteger}}),
            "Set of both lock columns", What) &&
         Ok(End(C), "End of Session", What);
}

bool AttachFloor(BenchPlatform &P, bool Reset, std::string &What) {
  StorageDeviceRecord *Record = P.DeviceRecord(0);
  return Ok(CheckTcgProtocolSupport(Record, kDeviceKindPort), "protocol list", What) &&
         Ok(BringUpDrive(Record, kDeviceKindPort), "bring-up", What) &&
         (!Reset || Ok(ResetTper(Record, kDeviceKindPort), "TPer reset", What));
}

// Bring-up left its context in the record; the MSID is what it came for.
bool BroughtUp(BenchPlatform &P, std::string &What) {
  DriveContext *C = P.Context(0);
  bool Done = C != nullptr && C->MsidLength == P.Drive(0).Config().msid.size();
  if (!Done) {
    What = "missing effect: context with the MSID";
  }
  return Done;
}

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
                    const UINT8 One = 1;
                    const UINT8 ResetTypes[] = {0, 3};
                    return Ok(RunLevel0Discovery(C), "Level 0", What) &&
                           Ok(StartAuthenticatedSession(C, kAdminSpUid, kSidUid, C->Msid, C->MsidLength),
                              "StartSession as SID with the MSID", What) &&
                           Ok(SetPinColumn(C, kCPinSidUid, Password), "Set C_PIN_SID", What) &&
                           Ok(Call(C, kLockingSpUid, kActivateUid), "Activate", What) &&
                           Ok(SetByteColumn(C, kTperInfoUid, kProgrammaticResetEnable, 1),
                              "Set ProgrammaticResetEnable", What) &&
                           Ok(End(C), "End of Session", What) &&
                           Ok(Open(C, kLockingSpUid, kAdmin1Uid, Password), "StartSession as Admin1", What) &&
                           Ok(SendAceBooleanExprSet(C, kAceLockingGlobalRangeSetRdLockedUid, kUser1Uid, kUser2Uid),
                              "ACE Set (ReadLocked)", What) &&
                           Ok(ReceiveAnswer(C), "ACE Set (ReadLocked) answer", What) &&
                           Ok(SendAceBooleanExprSet(C, kAceLockingGlobalRangeSetWrLockedUid, kUser1Uid, kUser2Uid),
                              "ACE Set (WriteLocked)", What) &&
                           Ok(ReceiveAnswer(C), "ACE Set (WriteLocked) answer", What) &&
                           Ok(SetColumns(C, kLockingGlobalRangeUid,
                                         {{kReadLockEnabled, &One, 1, kSetValueInteger},
                                          {kWriteLockEnabled, &One, 1, kSetValueInteger},
                                          {kReadLocked, &One, 1, kSetValueInteger},
                                          {kWriteLocked, &One, 1, kSetValueInteger},
                                          {kLockOnReset, ResetTypes, sizeof(ResetTypes), kSetValueByteList}}),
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
                    return Ok(Open(C, kLockingSpUid, kAdmin1Uid, AdminPassword()), "StartSession as Admin1", What) &&
                           Ok(SetColumns(C, kUser1Uid, {{kAuthorityEnabled, &One, 1, kSetValueInteger}}),
                              "Set User1 Enabled", What) &&
                           Ok(SetPinColumn(C, kCPinUser1Uid, UserPassword()), "Set C_PIN_User1", What) &&
                           Ok(End(C), "End of Session", What);
                  },
                  nullptr});
  Runs.push_back({"change user password (with the admin's)",
                  [](BenchPlatform &P, std::string &What) {
                    DriveContext *C = P.Context(0);
                    return Ok(Open(C, kLockingSpUid, kAdmin1Uid, AdminPassword()), "StartSession as Admin1", What) &&
                           Ok(SetPinColumn(C, kCPinUser1Uid, NewUserPassword()), "Set C_PIN_User1", What) &&
                           Ok(End(C), "End of Session", What);
                  },
                  [](BenchPlatform &P, std::string &What) {
                    bool Done = P.Drive(0).Pin(sim::Authority::User1).size() == std::strlen(NewUserPassword()) &&
                                P.Drive(0).Tries(sim::Authority::User1) == 0;
                    if (!Done) {
                      What = "missing effect: User1 PIN changed with no failed User1 authentication";
                    }
                    return Done;
                  }});
  Runs.push_back({"revert with the admin password",
                  [](BenchPlatform &P, std::string &What) {
                    DriveContext *C = P.Context(0);
                    const UINT8 Zero = 0;
                    return Ok(Open(C, kLockingSpUid, kAdmin1Uid, AdminPassword()), "StartSession as Admin1", What) &&
                           Ok(SetColumns(C, kLockingGlobalRangeUid,
                                         {{kReadLocked, &Zero, 1, kSetValueInteger},
                                          {kWriteLocked, &Zero, 1, kSetValueInteger}}),
                              "Set of both lock columns", What) &&
                           Ok(RevertEndingSession(C, kThisSpUid, kRevertSpUid, 1), "RevertSP", What) &&
                           Ok(Open(C, kAdminSpUid, kSidUid, AdminPassword()), "StartSession as SID", What) &&
                           Ok(RevertEndingSession(C, kAdminSpUid, kRevertUid, 0), "Revert", What);
                  },
                  nullptr});
  Runs.push_back({"PSID revert",
                  [](BenchPlatform &P, std::string &What) {
                    DriveContext *C = P.Context(0);
                    // Every credential goes out reversed: reversed here, it arrives as printed.
                    std::string Psid = P.Drive(0).Config().psid;
                    std::string Reversed(Psid.rbegin(), Psid.rend());
                    return Ok(Open(C, kAdminSpUid, kPsidUid, Reversed.c_str()), "StartSession as PSID", What) &&
                           Ok(RevertEndingSession(C, kAdminSpUid, kRevertUid, 0), "Revert", What);
                  },
                  nullptr});
  return Runs;
}

}  // namespace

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
