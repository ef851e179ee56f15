/*
 * Answers three questions for the SP methods: which object a UID names in the session's SP, which
 * columns it has, and what the session's authority may read or write. An object is passed around
 * as a kind and an index, and FindObject must come first because the other functions choose by
 * that kind. Columns are bits in a 32-bit mask, so rights can be combined with plain bit
 * operations. PutCell then encodes one cell, and leaves all rights checks to its caller.
 */
#include "sim/drive/SpObjects.h"

#include "sim/drive/ModelBytes.h"

namespace sim {

namespace {

constexpr uint32_t Bit(uint32_t C) { return 1u << C; }

// Gives the class an authority belongs to, or kAuthNone for one without a class, such as the SID.
// The range tests depend on the Admin and User slots being numbered consecutively.
uint8_t ClassOf(uint8_t Slot) {
  if (Slot >= kAuthAdmin1 && Slot <= kAuthAdmin4) return kAuthLockingAdmins;
  if (Slot >= kAuthUser1 && Slot <= kAuthUser8) return kAuthUsers;
  if (Slot == kAuthAdminSpAdmin1) return kAuthAdminAdmins;
  return kAuthNone;
}

// True for the Admins class of either SP and for its members. The SID is not among them, which is
// why the rules below name it separately.
bool IsAdmins(uint8_t A) { return AuthorityGrants(A, kAuthLockingAdmins) || AuthorityGrants(A, kAuthAdminAdmins); }

}  // namespace

// Anybody is granted to every session, and otherwise the authority must be the slot itself or a
// member of that class. Slot must be a real authority: ClassOf returns kAuthNone for one without a
// class, which would equal a kAuthNone slot.
bool AuthorityGrants(uint8_t SessionAuthority, uint8_t Slot) {
  if (Slot == kAuthAdminAnybody || Slot == kAuthLockingAnybody) return true;
  return SessionAuthority == Slot || ClassOf(SessionAuthority) == Slot;
}

// Evaluates a postfix expression for one authority. For Admins, User1, Or in a User1 session the
// stack holds false, then false and true, and finally true. An operator without its operands, or
// an empty expression, grants nothing.
bool ExprGrants(const BooleanExpr &Expr, uint8_t SessionAuthority) {
  // Each element pushes at most one value, so kMaxExpr entries are enough as long as Count keeps
  // to that limit.
  bool Stack[kMaxExpr];
  uint32_t Depth = 0;
  for (uint8_t I = 0; I < Expr.Count; I++) {
    const ExprElement &E = Expr.E[I];
    if (!E.IsOperator) {
      Stack[Depth++] = AuthorityGrants(SessionAuthority, E.Value);
    } else if (E.Value == 2) {
      if (Depth < 1) return false;
      Stack[Depth - 1] = !Stack[Depth - 1];
    } else {
      if (Depth < 2) return false;
      bool B = Stack[--Depth];
      Stack[Depth - 1] = E.Value == 0 ? (Stack[Depth - 1] && B) : (Stack[Depth - 1] || B);
    }
  }
  return Depth == 1 && Stack[0];
}

// Looks only at objects of the given SP, so the same UID can be found in one session and give
// kObjNone in another: the Locking SP's row exists only in the Admin SP. What Index means depends
// on the kind: an authority slot, an SP, or 0 and 1 for the two lock ACEs.
ObjectRef FindObject(const DriveModel *M, uint8_t Sp, const uint8_t *Uid) {
  ObjectRef O = {kObjNone, 0};
  if (ModelEqual(Uid, uid::ThisSp.B, 8)) return {kObjThisSp, Sp};
  uint8_t Slot = FindAuthority(Sp, Uid);
  if (Slot != kAuthNone) return {kObjAuthority, Slot};
  Slot = FindCPin(Sp, Uid);
  if (Slot != kAuthNone) return {kObjCPin, Slot};
  if (Sp == kSpAdmin) {
    if (ModelEqual(Uid, uid::AdminSp.B, 8)) return {kObjSpRow, kSpAdmin};
    if (ModelEqual(Uid, uid::LockingSp.B, 8)) return {kObjSpRow, kSpLocking};
    if (ModelEqual(Uid, uid::CPinMsid.B, 8)) return {kObjCPinMsid, 0};
    if (ModelEqual(Uid, uid::TperInfo.B, 8)) return {kObjTperInfo, 0};
    // A drive without the data removal feature behaves as if this object did not exist.
    if (ModelEqual(Uid, uid::DataRemovalMechanism.B, 8) && M->Config.DataRemovalFeature) return {kObjDataRemoval, 0};
  } else {
    if (ModelEqual(Uid, uid::GlobalRange.B, 8)) return {kObjGlobalRange, 0};
    if (ModelEqual(Uid, uid::AceRdLocked.B, 8)) return {kObjAce, 0};
    if (ModelEqual(Uid, uid::AceWrLocked.B, 8)) return {kObjAce, 1};
  }
  return O;
}

// Bit n stands for column n, so an SP row with columns 0, 1, 6 and 7 gives 0xC3. Kinds that are
// not listed give 0, and a Set on them then fails with "no such column".
uint32_t ExistingColumns(ObjectRef O) {
  switch (O.Kind) {
    case kObjSpRow: return Bit(0) | Bit(1) | Bit(6) | Bit(7);
    case kObjCPin:
    case kObjCPinMsid: return Bit(0) | Bit(1) | Bit(3) | Bit(5) | Bit(6) | Bit(7);
    case kObjAuthority: return Bit(0) | Bit(1) | Bit(3) | Bit(5);
    case kObjTperInfo: return Bit(0) | Bit(8);
    case kObjDataRemoval: return Bit(0) | Bit(1);
    case kObjGlobalRange: return Bit(0) | Bit(1) | Bit(3) | Bit(4) | Bit(5) | Bit(6) | Bit(7) | Bit(8) | Bit(9);
    case kObjAce: return Bit(0) | Bit(3);
    default: return 0;
  }
}

// Returns the columns this session may read. DoGet refuses the call when the result is 0, and
// leaves out single columns that are missing from it.
uint32_t ReadableColumns(const DriveModel *M, const ModelSession &S, ObjectRef O) {
  uint8_t A = S.Authority;
  uint32_t All = ExistingColumns(O);
  switch (O.Kind) {
    case kObjSpRow:
    case kObjTperInfo:
    case kObjDataRemoval:
    case kObjCPinMsid:
      return All;
    case kObjCPin:
      // The PIN column of a C_PIN row is never readable.
      if (O.Index == kAuthPsid || S.Sp == kSpLocking) return IsAdmins(A) ? All & ~Bit(3) : 0;
      // A C_PIN row has the mask 0xEB, and without bit 3 it becomes 0xE3. The SID may read this
      // for Admin SP rows, apart from the PSID row handled above.
      return (IsAdmins(A) || A == kAuthSid) ? All & ~Bit(3) : 0;
    case kObjAuthority:
      // Other sessions still get the UID column, so their Get succeeds with that one cell at most.
      if (S.Sp == kSpLocking) return IsAdmins(A) ? All : Bit(0);
      return (IsAdmins(A) || A == kAuthSid) ? All : Bit(0);
    case kObjGlobalRange:
    case kObjAce:
      return IsAdmins(A) ? All : 0;
    default:
      (void)M;
      return 0;
  }
}

// Decides on one column at a time. A read-only session is refused before the object is even looked
// at, and whatever no rule names is refused too.
bool ColumnWritable(const DriveModel *M, const ModelSession &S, ObjectRef O, uint32_t Column) {
  uint8_t A = S.Authority;
  if (!S.Write) return false;
  switch (O.Kind) {
    case kObjCPin:
      if (Column != 3) return false;
      // Nobody but the SID changes the SID's PIN, not even an Admin.
      if (O.Index == kAuthSid) return A == kAuthSid;
      if (O.Index == kAuthAdminSpAdmin1) return A == kAuthSid || IsAdmins(A);
      if (O.Index == kAuthPsid) return false;
      // A user may change their own PIN, and an Admin may change that of any user.
      if (O.Index >= kAuthUser1 && O.Index <= kAuthUser8) return IsAdmins(A) || A == O.Index;
      return IsAdmins(A);
    case kObjAuthority:
      if (Column != 5 || AuthorityIsClass(O.Index)) return false;
      if (O.Index == kAuthLockingAnybody || O.Index == kAuthAdminAnybody) return false;
      // In the Admin SP the one authority that can be switched on or off is Admin1, and only by
      // the SID.
      if (S.Sp == kSpAdmin) return O.Index == kAuthAdminSpAdmin1 && A == kAuthSid;
      return IsAdmins(A);
    case kObjTperInfo:
      return Column == 8 && A == kAuthSid;
    case kObjDataRemoval:
      return Column == 1 && (A == kAuthSid || IsAdmins(A));
    case kObjGlobalRange:
      // The Admins' own ACE covers the locking columns; the two lock ACEs
      // add whoever their BooleanExpr names.
      if (Column >= 5 && Column <= 9 && IsAdmins(A)) return true;
      if (Column == 7) return ExprGrants(M->AceRdLocked, A);
      if (Column == 8) return ExprGrants(M->AceWrLocked, A);
      return false;
    case kObjAce:
      return Column == 3 && IsAdmins(A);
    default:
      return false;
  }
}

// The reverse of what CheckSetValue reads: each element is F2, a half-UID telling operator from
// authority, the value, and F3, in the stored postfix order.
static void PutBooleanExpr(TokenWriter *W, const BooleanExpr &E) {
  PutToken(W, kTokStartList);
  for (uint8_t I = 0; I < E.Count; I++) {
    PutToken(W, kTokStartName);
    if (E.E[I].IsOperator) {
      PutBytes(W, uid::BooleanAce, 4);
      PutUint(W, E.E[I].Value);
    } else {
      PutBytes(W, uid::AuthorityObjectRef, 4);
      PutUid(W, AuthorityUid(E.E[I].Value));
    }
    PutToken(W, kTokEndName);
  }
  PutToken(W, kTokEndList);
}

// Writes F2, the column number, the value and F3. The column must exist for the object, or the
// cell would come out without a value; DoGet ensures this by masking with ExistingColumns.
void PutCell(const DriveModel *M, TokenWriter *W, ObjectRef O, uint32_t Column) {
  PutToken(W, kTokStartName);
  PutUint(W, Column);
  switch (O.Kind) {
    case kObjSpRow:
      if (Column == 0) PutUid(W, O.Index == kSpAdmin ? uid::AdminSp : uid::LockingSp);
      if (Column == 1) PutText(W, O.Index == kSpAdmin ? "Admin" : "Locking");
      // The Admin SP always reports 9, while the Locking SP reports its stored state, which
      // activation and revert change.
      if (Column == 6) PutUint(W, O.Index == kSpAdmin ? 9 : M->LockingLifeCycle);
      if (Column == 7) PutUint(W, 0);
      break;
    case kObjCPin: {
      const AuthorityRow &Row = M->Authorities[O.Index];
      if (Column == 0) PutUid(W, CPinUid(O.Index));
      if (Column == 1) PutText(W, AuthorityName(O.Index));
      if (Column == 3) PutBytes(W, Row.Pin, Row.PinLength);
      if (Column == 5) PutUint(W, M->Config.TryLimit);
      if (Column == 6) PutUint(W, Row.Tries);
      if (Column == 7) PutUint(W, 0);
      break;
    }
    case kObjCPinMsid:
      if (Column == 0) PutUid(W, uid::CPinMsid);
      if (Column == 1) PutText(W, "MSID");
      if (Column == 3) PutBytes(W, M->Config.Msid, M->Config.MsidLength);
      if (Column == 5 || Column == 6 || Column == 7) PutUint(W, 0);
      break;
    case kObjAuthority:
      if (Column == 0) PutUid(W, AuthorityUid(O.Index));
      if (Column == 1) PutText(W, AuthorityName(O.Index));
      if (Column == 3) PutUint(W, AuthorityIsClass(O.Index) ? 1 : 0);
      if (Column == 5) PutUint(W, M->Authorities[O.Index].Enabled ? 1 : 0);
      break;
    case kObjTperInfo:
      if (Column == 0) PutUid(W, uid::TperInfo);
      if (Column == 8) PutUint(W, M->ProgrammaticResetEnable ? 1 : 0);
      break;
    case kObjDataRemoval:
      if (Column == 0) PutUid(W, uid::DataRemovalMechanism);
      if (Column == 1) PutUint(W, M->ActiveMechanism);
      break;
    case kObjGlobalRange:
      if (Column == 0) PutUid(W, uid::GlobalRange);
      if (Column == 1) PutText(W, "Locking_GlobalRange");
      if (Column == 3 || Column == 4) PutUint(W, 0);
      if (Column == 5) PutUint(W, M->ReadLockEnabled ? 1 : 0);
      if (Column == 6) PutUint(W, M->WriteLockEnabled ? 1 : 0);
      if (Column == 7) PutUint(W, M->ReadLocked ? 1 : 0);
      if (Column == 8) PutUint(W, M->WriteLocked ? 1 : 0);
      // The one locking column whose value is a list: reset types 0 and 3 are written as F0 00 03
      // F1, and no types at all as an empty list.
      if (Column == 9) {
        PutToken(W, kTokStartList);
        for (uint8_t I = 0; I < M->LockOnResetCount; I++) PutUint(W, M->LockOnReset[I]);
        PutToken(W, kTokEndList);
      }
      break;
    case kObjAce:
      if (Column == 0) PutUid(W, O.Index == 0 ? uid::AceRdLocked : uid::AceWrLocked);
      if (Column == 3) PutBooleanExpr(W, O.Index == 0 ? M->AceRdLocked : M->AceWrLocked);
      break;
    default:
      break;
  }
  PutToken(W, kTokEndName);
}

}  // namespace sim
