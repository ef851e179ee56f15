// The objects of the Admin SP and the Locking SP that the model holds, their
// columns, and the Opal access control that guards them.
#pragma once

#include "sim/drive/Dispatch.h"

namespace sim {

enum ObjectKind : uint8_t {
  kObjNone,
  kObjSpRow,        // Admin SP: the SP table rows of AdminSP and LockingSP (Index: ModelSp)
  kObjThisSp,       // the SP of the session
  kObjCPin,         // Index: authority slot owning the row
  kObjCPinMsid,
  kObjAuthority,    // Index: slot
  kObjTperInfo,
  kObjDataRemoval,
  kObjGlobalRange,
  kObjAce,          // Index: 0 ReadLocked ACE, 1 WriteLocked ACE
};

struct ObjectRef {
  uint8_t Kind;
  uint8_t Index;
};

ObjectRef FindObject(const DriveModel *M, uint8_t Sp, const uint8_t *Uid);

// Does the session's authority satisfy the expression (or the one slot)?
bool AuthorityGrants(uint8_t SessionAuthority, uint8_t Slot);
bool ExprGrants(const BooleanExpr &Expr, uint8_t SessionAuthority);

// Columns the session may read; 0 when no ACE of the Get ACL passes.
uint32_t ReadableColumns(const DriveModel *M, const ModelSession &S, ObjectRef O);
// Whether the session may write the column.
bool ColumnWritable(const DriveModel *M, const ModelSession &S, ObjectRef O, uint32_t Column);
// Columns the object has.
uint32_t ExistingColumns(ObjectRef O);

// Writes F2 column value F3 for one column.
void PutCell(const DriveModel *M, TokenWriter *W, ObjectRef O, uint32_t Column);

}  // namespace sim
