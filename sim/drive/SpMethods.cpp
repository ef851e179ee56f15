// SP methods inside a session: Get, Set, Activate, Revert and RevertSP,
// each checked against the session's authority, answered in the result
// shapes of the Core specification: Get F0 F0 {F2 col value F3} F1 F1,
// the others F0 F1, then F9 and the status list.
#include "sim/drive/MethodFaults.h"
#include "sim/drive/ModelBytes.h"
#include "sim/drive/PinDigest.h"
#include "sim/drive/SpObjects.h"

namespace sim {

namespace {

// Gives a column's name for the trace, or null when it has none here. It does not decide which
// columns exist, which is up to ExistingColumns: column 0 of a C_PIN row exists but has no name in
// this table.
const char *ColumnName(ObjectRef O, uint32_t C) {
  switch (O.Kind) {
    case kObjCPin:
    case kObjCPinMsid:
      return C == 3 ? "PIN" : C == 5 ? "TryLimit" : C == 6 ? "Tries" : nullptr;
    case kObjAuthority:
      return C == 5 ? "Enabled" : C == 3 ? "IsClass" : nullptr;
    case kObjSpRow:
      return C == 6 ? "LifeCycleState" : nullptr;
    case kObjTperInfo:
      return C == 8 ? "ProgrammaticResetEnable" : nullptr;
    case kObjDataRemoval:
      return C == 1 ? "ActiveDataRemovalMechanism" : nullptr;
    case kObjGlobalRange: {
      // The position in this table is the column number, so the order must stay as it is. The
      // bound of 10 below matches its length.
      const char *Names[] = {"UID",          "Name",        "CommonName",  "RangeStart", "RangeLength",
                             "ReadLockEnabled", "WriteLockEnabled", "ReadLocked", "WriteLocked", "LockOnReset"};
      return C < 10 ? Names[C] : nullptr;
    }
    case kObjAce:
      return C == 3 ? "BooleanExpr" : nullptr;
    default:
      return nullptr;
  }
}

// Traces a known column as "PIN(3)" and an unnamed one as "column 7".
void LogColumn(DriveModel *M, ObjectRef O, uint32_t C) {
  const char *Name = ColumnName(O, C);
  if (Name != nullptr) {
    LogText(&M->Trace, Name);
    LogText(&M->Trace, "(");
    LogDec(&M->Trace, C);
    LogText(&M->Trace, ")");
  } else {
    LogText(&M->Trace, "column ");
    LogDec(&M->Trace, C);
  }
}

// ---- Get ----

MethodResult DoGet(DriveModel *M, ModelSession *S, const CallView &Call, ObjectRef O, TokenWriter *W) {
  const TokenList &L = M->Tokens;
  uint32_t I = Call.ParamBegin;
  // The cellblock must be the one and only parameter: skipping over the list has to land exactly
  // on ParamEnd, so trailing values are refused too.
  if (!IsControl(L, I, kTokStartList) || SkipValue(L, I) != Call.ParamEnd)
    return Refuse(kStInvalidParameter, "Get takes one cellblock list");
  // A bound that is left out takes its default, so an empty cellblock asks for all columns.
  // Columns stop at 31 because the rights are kept as 32-bit masks.
  uint32_t Start = 0, End = 31;
  uint32_t ListEnd = Call.ParamEnd - 1;
  for (uint32_t J = I + 1; J < ListEnd; J = SkipValue(L, J)) {
    if (!IsControl(L, J, kTokStartName) || !IsUinteger(L, J + 1))
      return Refuse(kStInvalidParameter, "cellblock element not named by number");
    uint64_t Name = L.T[J + 1].Value;
    if (Name <= 2) return Refuse(kStInvalidParameter, "Table or row given to a Get on an object");
    if (Name > 4 || !IsUinteger(L, J + 2)) return Refuse(kStInvalidParameter, "malformed cellblock element");
    uint64_t V = L.T[J + 2].Value;
    // Out-of-range bounds are clamped differently. A start of 40 becomes 32, which lies after
    // every possible end and is refused below, while an end of 40 becomes 31 and simply means up
    // to the last column. Either way no shift by 32 or more can happen in the loop.
    if (Name == 3) Start = V > 31 ? 32 : (uint32_t)V;
    if (Name == 4) End = V > 31 ? 31 : (uint32_t)V;
  }
  LogText(&M->Trace, " columns ");
  LogDec(&M->Trace, Start);
  LogText(&M->Trace, "..");
  LogDec(&M->Trace, End);
  LogEndLine(&M->Trace);
  if (Start > End) return Refuse(kStInvalidParameter, "startColumn after endColumn");
  if (O.Kind == kObjNone) return Refuse(kStInvalidParameter, "no such object in this SP");
  uint32_t Readable = ReadableColumns(M, *S, O);
  // Only a complete lack of rights is an error. When some columns are readable, the others are
  // left out of the result in silence, so a Get can succeed with an empty row.
  if (Readable == 0) return Refuse(kStNotAuthorized, "no Get right on this object");
  // The outer list is the method result and the inner one the row, and both are closed after the
  // loop.
  PutToken(W, kTokStartList);
  PutToken(W, kTokStartList);
  // This trace line stays open after the cells, and AnswerSpCall adds the status to it instead of
  // starting a new line.
  LogSessionTag(M, S->Tsn);
  LogText(&M->Trace, "<- Get result:");
  for (uint32_t C = Start; C <= End; C++) {
    if ((Readable & ExistingColumns(O) & (1u << C)) == 0) continue;
    uint32_t CellStart = W->Length;
    PutCell(M, W, O, C);
    LogText(&M->Trace, " ");
    LogColumn(M, O, C);
    LogText(&M->Trace, "=");
    // A PIN appears in the trace by its length alone, although its bytes go into the response.
    if (C == 3 && (O.Kind == kObjCPin || O.Kind == kObjCPinMsid)) {
      LogText(&M->Trace, "<");
      LogDec(&M->Trace, O.Kind == kObjCPinMsid ? M->Config.MsidLength : M->Authorities[O.Index].PinLength);
      LogText(&M->Trace, " bytes>");
    } else if (!W->Overflow) {
      // The value only: after F2 and the column atom, before F3.
      uint32_t ValueStart = CellStart + 1 + (C < 0x40 ? 1 : 2);
      // For column 5 with value 1, the cell F2 05 01 F3 written at offset 10 ends with Length 14.
      // The value then starts at 12 and is 14 - 1 - 12 = 1 byte long. After an overflow the buffer
      // may not hold the whole cell, so nothing is read back.
      LogEncoded(&M->Trace, W->Buffer + ValueStart, W->Length - 1 - ValueStart);
    }
  }
  PutToken(W, kTokEndList);
  PutToken(W, kTokEndList);
  return Ok();
}

// ---- Set ----

bool IsBoolean(const TokenList &L, uint32_t I) { return IsUinteger(L, I) && L.T[I].Value <= 1; }

// Checks one value for its column; the reason on failure.
const char *CheckSetValue(const DriveModel *M, ObjectRef O, uint32_t C, uint32_t V, BooleanExpr *Expr) {
  const TokenList &L = M->Tokens;
  // DoSet calls this after ColumnWritable has agreed, so several cases need not look at the
  // column: for a C_PIN it can only be 3, for an authority 5 and for TperInfo 8. Nothing in the
  // drive changes here; Expr is the only output.
  switch (O.Kind) {
    case kObjCPin:
      if (V >= L.Count || L.T[V].Kind != kTokenBytes) return "PIN is not a byte sequence";
      if (L.T[V].Length > kMaxPinLength) return "PIN longer than 32 bytes";
      return nullptr;
    case kObjAuthority:
    case kObjTperInfo:
      return IsBoolean(L, V) ? nullptr : "value is not a boolean";
    case kObjDataRemoval:
      // The range check has to come before the shift below. Mechanism 2, for instance, is tested
      // as bit value 4 in SupportedMechanisms.
      if (!IsUinteger(L, V) || L.T[V].Value > 5) return "mechanism is not 0 to 5";
      if ((M->Config.SupportedMechanisms & (1u << L.T[V].Value)) == 0) return "mechanism not supported";
      return nullptr;
    case kObjGlobalRange:
      if (C >= 5 && C <= 8) return IsBoolean(L, V) ? nullptr : "value is not a boolean";
      if (C == 9) return CheckResetTypes(L, V, kResetProgrammatic, kMaxLockOnReset);
      return "column cannot be set";
    case kObjAce: {
      if (!IsControl(L, V, kTokStartList)) return "BooleanExpr is not a list";
      uint32_t End = SkipValue(L, V) - 1;
      // The expression is in postfix order, and Depth follows the stack that ExprGrants will later
      // build. User1, User2, Or gives depths 1, 2 and 1. Not needs one operand and leaves the
      // depth alone, while And and Or need two and lower it by one.
      ModelZero(Expr, sizeof(*Expr));
      int Depth = 0;
      for (uint32_t J = V + 1; J < End; J = SkipValue(L, J)) {
        if (!IsControl(L, J, kTokStartName) || J + 3 >= L.Count || L.T[J + 1].Kind != kTokenBytes ||
            L.T[J + 1].Length != 4)
          return "BooleanExpr element not named by a half-UID";
        // Keeps the write below inside the fixed array, and the same limit sizes the stack in
        // ExprGrants.
        if (Expr->Count == kMaxExpr) return "BooleanExpr too long";
        ExprElement &E = Expr->E[Expr->Count++];
        const uint8_t *Half = AtomData(L, J + 1);
        if (ModelEqual(Half, uid::AuthorityObjectRef, 4)) {
          if (!IsUidAtom(L, J + 2)) return "authority_object_ref is not a UID";
          uint8_t Slot = FindAuthority(kSpLocking, AtomData(L, J + 2));
          if (Slot == kAuthNone) return "authority_object_ref names no Locking SP authority";
          E.IsOperator = false;
          // The authority is kept as its slot number and not as a UID; PutBooleanExpr turns it
          // back into a UID for a Get.
          E.Value = Slot;
          Depth++;
        } else if (ModelEqual(Half, uid::BooleanAce, 4)) {
          if (!IsUinteger(L, J + 2) || L.T[J + 2].Value > 2) return "boolean_ACE is not And, Or or Not";
          E.IsOperator = true;
          E.Value = (uint8_t)L.T[J + 2].Value;
          int Needs = E.Value == 2 ? 1 : 2;
          if (Depth < Needs) return "boolean_ACE without its operands";
          Depth -= Needs - 1;
        } else {
          return "BooleanExpr element of an unknown kind";
        }
      }
      // An empty list ends at depth 0 and two authorities without an operator end at 2, so both
      // are refused.
      if (Depth != 1) return "BooleanExpr does not reduce to one value";
      return nullptr;
    }
    default:
      return "column cannot be set";
  }
}

// Stores one value without checking it. It relies on DoSet having passed the same value through
// ColumnWritable and CheckSetValue, for example for the PIN length and the range of the mechanism.
void ApplySetValue(DriveModel *M, ObjectRef O, uint32_t C, uint32_t V, const BooleanExpr &Expr) {
  const TokenList &L = M->Tokens;
  // Means something only for boolean columns. For other values it is simply computed and not used
  // to decide anything that matters to them.
  bool B = L.T[V].Kind == kTokenInteger && L.T[V].Value == 1;
  switch (O.Kind) {
    case kObjCPin: {
      StorePin(&M->Authorities[O.Index], AtomData(L, V), L.T[V].Length);
      break;
    }
    case kObjAuthority: M->Authorities[O.Index].Enabled = B; break;
    case kObjTperInfo: M->ProgrammaticResetEnable = B; break;
    case kObjDataRemoval: M->ActiveMechanism = (uint8_t)L.T[V].Value; break;
    case kObjGlobalRange: SetLockColumn(M, C, L, V, B); break;
    case kObjAce:
      // Index 0 is the ACE for ReadLocked and index 1 the one for WriteLocked, as FindObject
      // assigns them.
      if (O.Index == 0) M->AceRdLocked = Expr;
      if (O.Index == 1) M->AceWrLocked = Expr;
      break;
    default:
      break;
  }
}

// Works in two passes over the Values list. The first checks every column and value, and the
// second stores them, so a call refused for its last column has changed nothing. The trace is
// written before either pass, so a refused call can be read there in full.
MethodResult DoSet(DriveModel *M, ModelSession *S, const CallView &Call, ObjectRef O, TokenWriter *W) {
  const TokenList &L = M->Tokens;
  // Set [ Where = ..., Values = ... ]: only Values (name 1) on an object.
  uint32_t I = Call.ParamBegin;
  bool Shape = IsControl(L, I, kTokStartName) && IsUinteger(L, I + 1) && L.T[I + 1].Value == 1 &&
               IsControl(L, I + 2, kTokStartList) && SkipValue(L, I) == Call.ParamEnd;
  if (!Shape) {
    LogEndLine(&M->Trace);
    return Refuse(kStInvalidParameter, "Set takes exactly the named Values list");
  }
  // Index of the F1 that closes Values. The first element is at I + 3, after F2, the name 1 and
  // F0, so the two are equal when the list is empty.
  uint32_t ValuesEnd = SkipValue(L, I + 2) - 1;
  bool First = true;
  for (uint32_t J = I + 3; J < ValuesEnd; J = SkipValue(L, J)) {
    LogText(&M->Trace, First ? " " : ", ");
    First = false;
    if (IsControl(L, J, kTokStartName) && IsUinteger(L, J + 1)) {
      LogColumn(M, O, (uint32_t)L.T[J + 1].Value);
      LogText(&M->Trace, "=");
      LogValue(M, J + 2, O.Kind == kObjCPin && L.T[J + 1].Value == 3);
    } else {
      LogValue(M, J, true);
    }
  }
  LogEndLine(&M->Trace);
  if (O.Kind == kObjNone) return Refuse(kStInvalidParameter, "no such object in this SP");
  if (I + 3 == ValuesEnd) return Refuse(kStInvalidParameter, "empty Values list");

  // One bit for each column already met. Column 7 sets 0x80, and a second column 7 finds that bit
  // and is refused. The test for C above 31 must stay ahead of the shifts.
  uint32_t Seen = 0;
  BooleanExpr Expr;
  ModelZero(&Expr, sizeof(Expr));
  for (uint32_t J = I + 3; J < ValuesEnd; J = SkipValue(L, J)) {
    if (!IsControl(L, J, kTokStartName) || !IsUinteger(L, J + 1))
      return Refuse(kStInvalidParameter, "value not named by its column number");
    uint64_t C = L.T[J + 1].Value;
    if (C > 31 || (ExistingColumns(O) & (1u << C)) == 0) return Refuse(kStInvalidParameter, "no such column");
    if (Seen & (1u << C)) return Refuse(kStInvalidParameter, "column set twice in one call");
    Seen |= 1u << C;
    // Rights are checked column by column, and a single column without the right refuses the whole
    // call.
    if (!ColumnWritable(M, *S, O, (uint32_t)C)) return Refuse(kStNotAuthorized, "no Set right on this column");
    const char *Why = CheckSetValue(M, O, (uint32_t)C, J + 2, &Expr);
    if (Why != nullptr) return Refuse(kStInvalidParameter, Why);
  }
  // From here on nothing can be refused, since the first pass went through the same tokens with
  // the same checks.
  for (uint32_t J = I + 3; J < ValuesEnd; J = SkipValue(L, J)) {
    uint32_t C = (uint32_t)L.T[J + 1].Value;
    (void)CheckSetValue(M, O, C, J + 2, &Expr);  // rebuilds the expression of this value
    ApplySetValue(M, O, C, J + 2, Expr);
  }
  PutToken(W, kTokStartList);
  PutToken(W, kTokEndList);
  return Ok();
}

// ---- Activate, Revert, RevertSP ----

bool GlobalRangeLocked(const DriveModel *M) {
  // A lock bit counts only together with its enable bit: ReadLocked set while ReadLockEnabled is
  // off does not make the range locked.
  return (M->ReadLockEnabled && M->ReadLocked) || (M->WriteLockEnabled && M->WriteLocked);
}

// Removing the Locking SP's keys erases the user data; Pyrite 1 has no keys
// and no data removal.
uint32_t EraseOnRevert(DriveModel *M, bool KeepGlobalRangeKey) {
  // Reads the life cycle as it was before the revert, so callers run this ahead of
  // RevertLockingSpState. A return of 0 means that nothing was erased and the answer needs no
  // extra polls.
  if (M->LockingLifeCycle != 9 || KeepGlobalRangeKey || M->Config.Ssc == kSscPyrite1) return 0;
  M->Erases++;
  LogText(&M->Trace, "   user data erased");
  LogEndLine(&M->Trace);
  return M->Config.EraseExtraPolls;
}

// Closes the open sessions on the Locking SP once its state has been reverted. Except is the
// session that carries the current call: it must stay usable until AnswerSpCall has taken its
// numbers, and it is ended there if needed.
void CloseLockingSessions(DriveModel *M, ModelSession *Except) {
  for (ModelSession &S : M->Sessions) {
    if (&S != Except && S.Open && S.Sp == kSpLocking) S.Open = false;
  }
}

MethodResult DoActivate(DriveModel *M, ModelSession *S, const CallView &Call, ObjectRef O, TokenWriter *W) {
  LogEndLine(&M->Trace);
  if (O.Kind == kObjNone) return Refuse(kStInvalidParameter, "no such object in this SP");
  if (Call.ParamBegin != Call.ParamEnd) return Refuse(kStInvalidParameter, "Activate parameters not supported");
  if (S->Sp != kSpAdmin || O.Kind != kObjSpRow || O.Index != kSpLocking)
    return Refuse(kStNotAuthorized, "Activate is only for the Locking SP row");
  if (S->Authority != kAuthSid || !S->Write) return Refuse(kStNotAuthorized, "only the SID activates");
  // Activating an SP that is already active succeeds and leaves its state as it is.
  if (M->LockingLifeCycle != 9) ActivateLockingSpState(M);
  PutToken(W, kTokStartList);
  PutToken(W, kTokEndList);
  return Ok();
}

// Reverts either the whole drive, through the Admin SP row, or the Locking SP alone, through its
// own row. Both need a write session on the Admin SP. The first ends the calling session, and the
// second leaves it open.
MethodResult DoRevert(DriveModel *M, ModelSession *S, const CallView &Call, ObjectRef O, TokenWriter *W) {
  LogEndLine(&M->Trace);
  if (O.Kind == kObjNone) return Refuse(kStInvalidParameter, "no such object in this SP");
  if (S->Sp != kSpAdmin || O.Kind != kObjSpRow) return Refuse(kStNotAuthorized, "Revert is only for SP rows");
  if (Call.ParamBegin != Call.ParamEnd) return Refuse(kStInvalidParameter, "Revert takes no parameters");
  if (!S->Write) return Refuse(kStNotAuthorized, "read-only session");
  MethodResult R = Ok();
  if (O.Index == kSpAdmin) {
    if (S->Authority != kAuthSid && S->Authority != kAuthPsid)
      return Refuse(kStNotAuthorized, "only the SID or the PSID reverts the TPer");
    // Comes first because it decides by the life cycle whether there is user data to erase.
    R.ExtraPolls = EraseOnRevert(M, false);
    RevertLockingSpState(M);
    FactoryAdminSp(M);
    // Runs after FactoryAdminSp, so the PIN stored here is the one the SID is left with. With the
    // setting at 0, the row stays as FactoryAdminSp made it.
    if (M->Config.CPinSidRevertBehavior != 0) {
      StorePin(&M->Authorities[kAuthSid], M->Config.Psid, M->Config.PsidLength);
    }
    CloseLockingSessions(M, S);
    R.SessionEnds = true;  // the Admin SP itself went back to its factory state
  } else {
    // Accepts the SID, the Admins class itself and its member, because AuthorityGrants also looks
    // at the class of the session's authority.
    if (S->Authority != kAuthSid && !AuthorityGrants(S->Authority, kAuthAdminAdmins))
      return Refuse(kStNotAuthorized, "only the SID reverts the Locking SP");
    R.ExtraPolls = EraseOnRevert(M, false);
    RevertLockingSpState(M);
    CloseLockingSessions(M, S);
  }
  PutToken(W, kTokStartList);
  PutToken(W, kTokEndList);
  return R;
}

// The Locking SP reverts itself from one of its own write sessions. All checks come before the
// first change, so a refusal leaves the SP as it was.
MethodResult DoRevertSp(DriveModel *M, ModelSession *S, const CallView &Call, ObjectRef O, TokenWriter *W) {
  const TokenList &L = M->Tokens;
  bool Keep = false;
  for (uint32_t I = Call.ParamBegin; I < Call.ParamEnd; I = SkipValue(L, I)) {
    bool IsKeep = IsControl(L, I, kTokStartName) && IsUinteger(L, I + 1) && L.T[I + 1].Value == 0x060000;
    if (!IsKeep) {
      LogEndLine(&M->Trace);
      return Refuse(kStInvalidParameter, "unknown RevertSP parameter");
    }
    LogText(&M->Trace, " KeepGlobalRangeKey=");
    LogValue(M, I + 2, false);
    // The parameter is traced before this test, so the trace shows the value even when the SSC
    // does not know it.
    if (!SscSupportsKeepGlobalRangeKey(M->Config.Ssc)) {
      LogEndLine(&M->Trace);
      return Refuse(kStInvalidParameter, "KeepGlobalRangeKey is not defined for this SSC");
    }
    if (!IsBoolean(L, I + 2)) {
      LogEndLine(&M->Trace);
      return Refuse(kStInvalidParameter, "KeepGlobalRangeKey is not a boolean");
    }
    Keep = L.T[I + 2].Value == 1;
  }
  LogEndLine(&M->Trace);
  if (O.Kind == kObjNone) return Refuse(kStInvalidParameter, "no such object in this SP");
  if (S->Sp != kSpLocking || O.Kind != kObjThisSp) return Refuse(kStNotAuthorized, "RevertSP only on the Locking SP");
  if (!AuthorityGrants(S->Authority, kAuthLockingAdmins) || !S->Write)
    return Refuse(kStNotAuthorized, "only an Admin reverts the Locking SP");
  // Tested only when the key is to be kept. Without Keep, a locked range does not stop the revert.
  if (Keep && GlobalRangeLocked(M)) return Refuse(kStFail, "KeepGlobalRangeKey with the global range locked");
  MethodResult R = Ok();
  // Keep suppresses the erase and its extra polls, but the Locking SP's settings are reverted
  // either way.
  R.ExtraPolls = EraseOnRevert(M, Keep);
  RevertLockingSpState(M);
  CloseLockingSessions(M, S);
  R.SessionEnds = true;
  PutToken(W, kTokStartList);
  PutToken(W, kTokEndList);
  return R;
}

}  // namespace

// Accepts a list of distinct reset types up to HighestType and no longer than MaxCount; an empty
// list passes. Entries are single integers, so the loop moves one token at a time and a nested
// list fails at its first token. HighestType must stay below 8, because Seen has eight bits: types
// 0 and 3 leave it at 1 and then 9.
const char *CheckResetTypes(const TokenList &L, uint32_t V, uint8_t HighestType, uint32_t MaxCount) {
  if (!IsControl(L, V, kTokStartList)) return "LockOnReset is not a list";
  uint32_t End = SkipValue(L, V) - 1;
  uint32_t N = 0;
  uint8_t Seen = 0;
  for (uint32_t J = V + 1; J < End; J++, N++) {
    if (!IsUinteger(L, J) || L.T[J].Value > HighestType) return "LockOnReset entry is not a reset type of this drive";
    if (Seen & (1u << L.T[J].Value)) return "LockOnReset entry repeated";
    Seen = (uint8_t)(Seen | (1u << L.T[J].Value));
  }
  return N > MaxCount ? "LockOnReset list too long" : nullptr;
}

// Copies the entries and returns their count. It checks neither the list nor the room in Out, so
// CheckResetTypes has to accept the list first, with a MaxCount that Out can hold.
uint8_t ReadResetTypes(const TokenList &L, uint32_t V, uint8_t *Out) {
  uint32_t End = SkipValue(L, V) - 1;
  uint8_t N = 0;
  for (uint32_t J = V + 1; J < End; J++) Out[N++] = (uint8_t)L.T[J].Value;
  return N;
}

// Runs one method call inside a session. It traces the head of the call, finds the object, lets
// one handler fill the payload and hands the outcome to AnswerSpCall. An unknown object is not
// refused here: the handlers do that after tracing their parameters. Enterprise drives leave
// before the counter, so this function does not count their calls.
void HandleSpCall(DriveModel *M, ModelSession *S, const CallView &Call) {
  if (M->Config.Ssc == kSscEnterprise) return HandleEnterpriseSpCall(M, S, Call);
  M->Methods++;
  LogSessionTag(M, S->Tsn);
  LogText(&M->Trace, "-> ");
  LogUid(&M->Trace, S->Sp, Call.Invoking);
  LogText(&M->Trace, ".");
  LogUid(&M->Trace, S->Sp, Call.Method);
  ObjectRef O = FindObject(M, S->Sp, Call.Invoking);
  bool IsGet = ModelEqual(Call.Method, uid::Get.B, 8);
  bool IsSet = ModelEqual(Call.Method, uid::Set.B, 8);
  bool IsActivate = ModelEqual(Call.Method, uid::Activate.B, 8);
  bool IsRevert = ModelEqual(Call.Method, uid::Revert.B, 8);
  bool IsRevertSp = ModelEqual(Call.Method, uid::RevertSp.B, 8);
  // Placed after the head has been traced and before any handler runs, so an injected fault shows
  // which call it hit and the method itself has no effect.
  if (AnswerInjectedFault(M, S, Call, false)) return;

  uint8_t Payload[1024];
  TokenWriter W;
  WriterInit(&W, Payload, sizeof(Payload));
  MethodResult R;
  if (IsGet) {
    R = DoGet(M, S, Call, O, &W);
  } else if (IsSet) {
    R = DoSet(M, S, Call, O, &W);
  } else if (IsActivate) {
    R = DoActivate(M, S, Call, O, &W);
  } else if (IsRevert) {
    R = DoRevert(M, S, Call, O, &W);
  } else if (IsRevertSp) {
    R = DoRevertSp(M, S, Call, O, &W);
  } else {
    R = Refuse(kStNotAuthorized, "method not in the object's access control");
  }
  // Only a successful Get has left its result line open in the trace, so only then is the status
  // added to that line.
  AnswerSpCall(M, S, R, &W, IsGet && R.Status == kStSuccess);
}

// Finishes a method: payload, status, trace, and the end of the session when the method asks for
// it.
void AnswerSpCall(DriveModel *M, ModelSession *S, const MethodResult &R, TokenWriter *W, bool ResultLogged) {
  if (R.Status != kStSuccess) {
    // Drops anything already written and clears the overflow mark, so a refusal is F0 F1 and the
    // status list, whatever the handler had produced.
    W->Length = 0;
    W->Overflow = false;
    PutToken(W, kTokStartList);
    PutToken(W, kTokEndList);
  }
  PutStatusList(W, R.Status);
  // Tested after the status list is written, so a result that fits but leaves no room for the
  // status is caught too.
  if (W->Overflow) Violation(M, "method result larger than the model's buffer");
  if (ResultLogged) {
    LogText(&M->Trace, ":");
  } else {
    LogFinishLine(&M->Trace);
    LogSessionTag(M, S->Tsn);
    LogText(&M->Trace, "<-");
  }
  LogText(&M->Trace, " ");
  LogText(&M->Trace, StatusName(R.Status));
  if (R.Why != nullptr) {
    LogText(&M->Trace, " (");
    LogText(&M->Trace, R.Why);
    LogText(&M->Trace, ")");
  }
  if (R.SessionEnds) LogText(&M->Trace, "; the TPer ends the session");
  LogEndLine(&M->Trace);

  // Taken before the session is passed to the calls that end it, so the response still goes out
  // under its numbers.
  uint32_t Tsn = S->Tsn, Hsn = S->Hsn;
  // With this setting the close message takes the place of the method's response, and the payload
  // is not queued. The extra polls must then be added by hand, because QueueResponse, which
  // normally receives them, is not reached.
  if (R.SessionEnds && M->Config.CloseSessionAfterRevert) {
    SendTperCloseSession(M, S);
    M->NotReadyLeft += R.ExtraPolls;
    return;
  }
  if (R.SessionEnds) NoteSessionEndedByTper(M, S);
  QueueResponse(M, Tsn, Hsn, W->Buffer, W->Length, R.ExtraPolls);
}

}  // namespace sim
