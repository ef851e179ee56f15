// Factory state, resets and the shared helpers of the drive model.
#include "sim/drive/DriveModel.h"

#include "sim/drive/ModelBytes.h"
#include "sim/drive/PinDigest.h"

namespace sim {

// Sets up a simulated drive and takes it through manufacture, Locking SP activation, resets and
// the two reset-type commands. ModelInit clamps the caller's configuration first and then builds
// the Admin SP, the Locking SP and the Enterprise bands from it, so the factory helpers read
// lengths already cut to size. Resets close sessions and apply the LockOnReset lists, which set
// the locked flags. Those flags refuse reads or writes only together with the enable flags, which
// a reset leaves alone. Payload bits that should be zero are logged as violations and the command
// still goes on.
void ModelDefaultConfig(ModelConfig *C) {
  ModelZero(C, sizeof(*C));
  C->Ssc = kSscOpal2;
  C->AlsoListedSsc = kSscNone;
  C->BaseComId = 0x07FE;
  C->NumComIds = 1;
  const char *Msid = "MSIDMSIDMSIDMSIDMSIDMSIDMSIDMSID";
  const char *Psid = "PSID0123456789ABCDEF0123456789AB";
  // Both literals are exactly 32 characters, which fills the arrays and leaves out the terminator.
  // A shorter literal would be read past its end, so a changed default must adjust the loop and
  // the two lengths below.
  for (uint32_t I = 0; I < 32; I++) {
    C->Msid[I] = (uint8_t)Msid[I];
    C->Psid[I] = (uint8_t)Psid[I];
  }
  C->MsidLength = 32;
  C->PsidLength = 32;
  C->BlockSidFeature = true;
  C->DataRemovalFeature = true;
  C->ActiveMechanism = 1;
  C->SupportedMechanisms = 0x03;
  C->RemovalTimes[1] = 5;
  C->MaxComPacketSize = 2048;
  C->ListMaxComPacketSize = true;
  C->Protocols[0] = 0x00;
  C->Protocols[1] = 0x01;
  C->Protocols[2] = 0x02;
  C->ProtocolCount = 3;
  C->MaxSessions = 1;
  C->TryLimit = 5;
  C->LockingAdminCount = 4;
  C->LockingUserCount = 8;
  C->LogicalBlockSize = 512;
}

bool SscIsPyrite(uint8_t Ssc) { return Ssc == kSscPyrite1 || Ssc == kSscPyrite2; }
bool LockingSpHasGeometry(uint8_t Ssc) { return Ssc == kSscOpal2 || Ssc == kSscOpalite || Ssc == kSscOpal1; }
bool SscSupportsKeepGlobalRangeKey(uint8_t Ssc) { return Ssc == kSscOpal2 || Ssc == kSscPyrite2; }

void FactoryAdminSp(DriveModel *M) {
  // Relies on the Admin SP slots being consecutive in AuthoritySlot. Each row is zeroed before the
  // PINs are stored further down, which also clears its try count and its sealed state.
  for (uint8_t S = kAuthAdminAnybody; S <= kAuthAdminSpAdmin1; S++) {
    AuthorityRow &Row = M->Authorities[S];
    ModelZero(&Row, sizeof(Row));
    Row.Enabled = S != kAuthAdminSpAdmin1;
  }
  // The SID starts as the MSID unless the drive announces a vendor value,
  // for which it uses the PSID printed on the label.
  if (M->Config.InitialCPinSidIndicator == 0) {
    StorePin(&M->Authorities[kAuthSid], M->Config.Msid, M->Config.MsidLength);
  } else {
    StorePin(&M->Authorities[kAuthSid], M->Config.Psid, M->Config.PsidLength);
  }
  StorePin(&M->Authorities[kAuthPsid], M->Config.Psid, M->Config.PsidLength);
  M->ProgrammaticResetEnable = false;
  M->ActiveMechanism = M->Config.ActiveMechanism;
}

static void SetAdminsExpr(BooleanExpr *E) {
  ModelZero(E, sizeof(*E));
  // A single operand is already a complete postfix expression, so one element is enough to grant
  // the Admins class.
  E->E[0].IsOperator = false;
  E->E[0].Value = kAuthLockingAdmins;
  E->Count = 1;
}

// The Locking SP as activation leaves it: only Admin1 enabled, the global
// range unlocked with locking disabled, the lock ACEs granting Admins.
static void FreshLockingSp(DriveModel *M) {
  // Runs to the end of the table, so a slot added before kAuthorityCount is reset here too. The
  // PINs of the Locking SP's Admins and Users are lost. The life cycle is left to the caller.
  for (uint8_t S = kAuthLockingAnybody; S < kAuthorityCount; S++) {
    AuthorityRow &Row = M->Authorities[S];
    ModelZero(&Row, sizeof(Row));
    Row.Enabled = S == kAuthLockingAnybody || S == kAuthLockingAdmins || S == kAuthUsers || S == kAuthAdmin1;
  }
  M->ReadLockEnabled = M->WriteLockEnabled = false;
  M->ReadLocked = M->WriteLocked = false;
  M->LockOnReset[0] = kResetPowerCycle;
  M->LockOnResetCount = 1;
  SetAdminsExpr(&M->AceRdLocked);
  SetAdminsExpr(&M->AceWrLocked);
}

void RevertLockingSpState(DriveModel *M) {
  FreshLockingSp(M);
  // Life cycle 8 makes ApplyLockOnReset return at once, so the power cycle entry just set has no
  // effect until activation.
  M->LockingLifeCycle = 8;
}

void ActivateLockingSpState(DriveModel *M) {
  FreshLockingSp(M);
  const AuthorityRow &Sid = M->Authorities[kAuthSid];
  // Must follow FreshLockingSp, which zeroes the Admin1 row. The SID row belongs to the Admin SP
  // and is not touched there, so it still holds the current PIN.
  CopyPin(&M->Authorities[kAuthAdmin1], Sid);
  M->LockingLifeCycle = 9;
}

// The passed configuration must not lie inside the model, because the whole model is zeroed before
// the copy is taken.
void ModelInit(DriveModel *M, const ModelConfig *Config) {
  ModelZero(M, sizeof(*M));
  M->Config = *Config;
  // A request for 9 sessions becomes 4, the size of the Sessions table, and 0 becomes 1. The leak
  // quirk overrides both with a single session.
  if (M->Config.MaxSessions > kMaxSessions) M->Config.MaxSessions = kMaxSessions;
  if (M->Config.MaxSessions == 0) M->Config.MaxSessions = 1;
  if (M->Config.SingleSessionLeak) M->Config.MaxSessions = 1;
  if (M->Config.MsidLength > kMaxPinLength) M->Config.MsidLength = kMaxPinLength;
  if (M->Config.PsidLength > kMaxPinLength) M->Config.PsidLength = kMaxPinLength;
  if (M->Config.ProtocolCount > kMaxProtocols) M->Config.ProtocolCount = kMaxProtocols;
  LogInit(&M->Trace, M->TraceText, sizeof(M->TraceText), true);
  LogInit(&M->Violations, M->ViolationText, sizeof(M->ViolationText), false);
  FactoryAdminSp(M);
  RevertLockingSpState(M);
  EnterpriseFactoryLockingSp(M);
  M->NextTsn = 0x1001;
}

void Violation(DriveModel *M, const char *What) {
  // The cap of 64 lines applies to the violation log alone; the trace below still receives later
  // violations.
  if (M->Violations.Lines < kMaxViolationLines) {
    LogText(&M->Violations, What);
    LogEndLine(&M->Violations);
  }
  LogText(&M->Trace, "!! protocol violation: ");
  LogText(&M->Trace, What);
  LogEndLine(&M->Trace);
}

void ViolationAt(DriveModel *M, const char *What, const char *Detail, uint64_t Value) {
  TextLog *Logs[2] = {&M->Violations, &M->Trace};
  for (TextLog *Log : Logs) {
    if (Log == &M->Violations && M->Violations.Lines >= kMaxViolationLines) continue;
    if (Log == &M->Trace) LogText(Log, "!! protocol violation: ");
    LogText(Log, What);
    LogText(Log, " (");
    LogText(Log, Detail);
    LogText(Log, " ");
    LogHex(Log, Value, 1);
    LogText(Log, ")");
    LogEndLine(Log);
  }
}

// An Enterprise drive's user data all lies in its global range (Band1..3
// start empty).
bool ModelReadsRefused(const DriveModel *M) {
  if (M->Config.Ssc == kSscEnterprise) return M->Ent.Band[0].ReadLockEnabled && M->Ent.Band[0].ReadLocked;
  // The locked flag alone refuses nothing: a power cycle after activation sets ReadLocked, yet
  // reads pass until ReadLockEnabled is set as well.
  return M->ReadLockEnabled && M->ReadLocked;
}

bool ModelWritesRefused(const DriveModel *M) {
  if (M->Config.Ssc == kSscEnterprise) return M->Ent.Band[0].WriteLockEnabled && M->Ent.Band[0].WriteLocked;
  return M->WriteLockEnabled && M->WriteLocked;
}

uint32_t OpenSessionCount(const DriveModel *M) {
  uint32_t N = 0;
  for (const ModelSession &S : M->Sessions) N += S.Open ? 1 : 0;
  return N;
}

void AbortAllSessions(DriveModel *M) {
  for (ModelSession &S : M->Sessions) S.Open = false;
  // An answer not yet collected is dropped too, or the host could still read a reply from a
  // session that is gone.
  M->ResponseLength = 0;
  M->NotReadyLeft = 0;
}

void ApplyLockOnReset(DriveModel *M, uint8_t ResetType) {
  if (M->LockingLifeCycle != 9) return;
  for (uint8_t I = 0; I < M->LockOnResetCount; I++) {
    // With the factory list, which holds just kResetPowerCycle, a hardware reset (1) matches
    // nothing and the flags keep their values.
    if (M->LockOnReset[I] == ResetType) {
      M->ReadLocked = true;
      M->WriteLocked = true;
      return;
    }
  }
}

void ModelPowerCycle(DriveModel *M) {
  AbortAllSessions(M);
  M->LeakedSession = false;
  ApplyLockOnReset(M, kResetPowerCycle);
  EnterpriseApplyLockOnReset(M, kResetPowerCycle);
  M->SidBlocked = false;
  M->BlockClearsOnHardwareReset = false;
  // Tries restart here but not in ModelHardwareReset, so failed attempts stay counted across a
  // hardware reset.
  for (AuthorityRow &Row : M->Authorities) Row.Tries = 0;
  for (AuthorityRow &Row : M->Ent.BandMaster) Row.Tries = 0;
  M->Ent.EraseMaster.Tries = 0;
  LogText(&M->Trace, "== power cycle");
  LogEndLine(&M->Trace);
}

void ModelHardwareReset(DriveModel *M) {
  if (!M->Config.SingleSessionLeak) AbortAllSessions(M);
  ApplyLockOnReset(M, kResetHardware);
  EnterpriseApplyLockOnReset(M, kResetHardware);
  if (M->BlockClearsOnHardwareReset) {
    M->SidBlocked = false;
    M->BlockClearsOnHardwareReset = false;
  }
  LogText(&M->Trace, "== hardware reset");
  LogEndLine(&M->Trace);
}

EFI_STATUS TperResetCommand(DriveModel *M, const uint8_t *Payload, UINTN Size) {
  for (UINTN I = 0; I < Size; I++) {
    if (Payload[I] != 0) {
      ViolationAt(M, "TPer Reset payload byte not zero", "offset", I);
      break;
    }
  }
  if (!M->ProgrammaticResetEnable) {
    LogText(&M->Trace, "-> TPer Reset: refused, ProgrammaticResetEnable is False");
    LogEndLine(&M->Trace);
    return EFI_DEVICE_ERROR;
  }
  if (!M->Config.SingleSessionLeak) AbortAllSessions(M);
  ApplyLockOnReset(M, kResetProgrammatic);
  M->TperResets++;
  LogText(&M->Trace, "-> TPer Reset: sessions aborted, LockOnReset Programmatic applied");
  LogEndLine(&M->Trace);
  return EFI_SUCCESS;
}

EFI_STATUS BlockSidCommand(DriveModel *M, const uint8_t *Payload, UINTN Size) {
  if (!M->Config.BlockSidFeature) {
    Violation(M, "Block SID sent to a drive without the Block SID feature");
    return EFI_DEVICE_ERROR;
  }
  // Has to come before the first read of Payload[0], which an empty payload does not have.
  if (Size == 0) {
    Violation(M, "Block SID without its Clear Events byte");
    return EFI_DEVICE_ERROR;
  }
  if ((Payload[0] & 0xFE) != 0) ViolationAt(M, "Block SID reserved Clear Events bits set", "byte", Payload[0]);
  for (UINTN I = 1; I < Size; I++) {
    if (Payload[I] != 0) {
      ViolationAt(M, "Block SID reserved payload byte not zero", "offset", I);
      break;
    }
  }
  M->SidBlocked = true;
  // 0x00 keeps the block until a power cycle, 0x01 lets a hardware reset lift it too. 0x03 is
  // reported above for its reserved bit, yet bit 0 still counts.
  M->BlockClearsOnHardwareReset = (Payload[0] & 0x01) != 0;
  LogText(&M->Trace, "-> Block SID: SID authentication blocked until ");
  LogText(&M->Trace, M->BlockClearsOnHardwareReset ? "power cycle or hardware reset" : "power cycle");
  LogEndLine(&M->Trace);
  return EFI_SUCCESS;
}

}  // namespace sim
