// SP methods of the Enterprise personality, in the forms its SSC keeps from
// the earlier Core tables: Get, Set and Authenticate under their own method
// UIDs, columns named by text, a Get result one list deeper
// (F0 F0 F0 {F2 name value F3} F1 F1 F1), a Set of Where and Values, an
// Authenticate answered SUCCESS with the result TRUE or FALSE; and RevertSP
// on the Admin SP by the PSID.
#include "sim/drive/EnterpriseSp.h"
#include "sim/drive/MethodFaults.h"
#include "sim/drive/ModelBytes.h"
#include "sim/drive/PinDigest.h"

namespace sim {

namespace {

// Executes one method call on an Enterprise SP and hands its result to AnswerSpCall.
// HandleEnterpriseSpCall resolves the invoking UID to a kind and an index, picks the handler by
// method UID, and gives it a writer for the result payload. Get and Set share the column helpers:
// text names become column numbers, and bit masks of those numbers decide what exists and what the
// session may read. Handlers read the parameters from the model's token list, and refusals return
// a status with a reason. Set checks its whole row before it changes anything.
enum EntObjectKind : uint8_t { kEntNone, kEntThisSp, kEntCPin, kEntCPinMsid, kEntAuthority, kEntBand };

struct EntObject {
  uint8_t Kind;
  uint8_t Index;  // authority (Admin SP slot or Enterprise id), or band
};

constexpr uint32_t Bit(uint32_t C) { return 1u << C; }

// The position in each table is the column number used by the masks and comparisons below, so the
// order must not change. Some names listed here belong to columns that ExistingEntColumns leaves
// out.
const char *const kCPinColumns[] = {"UID", "Name", "CommonName", "PIN", "CharSet", "TryLimit", "Tries", "Persistence"};
const char *const kAuthorityColumns[] = {"UID", "Name", "CommonName", "IsClass", "Class", "Enabled"};
const char *const kBandColumns[] = {"UID",        "Name",        "CommonName",       "RangeStart",
                                    "RangeLength", "ReadLockEnabled", "WriteLockEnabled", "ReadLocked",
                                    "WriteLocked", "LockOnReset"};

EntObject FindEntObject(const DriveModel *M, uint8_t Sp, const uint8_t *Uid) {
  if (ModelEqual(Uid, uid::ThisSp.B, 8)) return {kEntThisSp, 0};
  if (Sp == kSpAdmin) {
    // C_PIN_MSID gets its own kind because its value comes from the configuration and it has no
    // credential row.
    if (ModelEqual(Uid, uid::CPinMsid.B, 8)) return {kEntCPinMsid, 0};
    uint8_t Slot = FindCPin(kSpAdmin, Uid);
    if (Slot == kAuthSid || Slot == kAuthPsid) return {kEntCPin, Slot};
    Slot = FindAuthority(kSpAdmin, Uid);
    // Other Admin SP authorities, such as Makers or Admin1, are known to FindAuthority but count
    // as no object here.
    if (Slot == kAuthAdminAnybody || Slot == kAuthAdminAdmins || Slot == kAuthSid || Slot == kAuthPsid)
      return {kEntAuthority, Slot};
    return {kEntNone, 0};
  }
  uint8_t Id = FindEnterpriseCPin(Uid);
  if (Id != kAuthNone) return {kEntCPin, Id};
  Id = FindEnterpriseAuthority(Uid);
  if (Id != kAuthNone) return {kEntAuthority, Id};
  int32_t Band = FindEnterpriseBand(Uid);
  if (Band >= 0) return {kEntBand, (uint8_t)Band};
  (void)M;
  return {kEntNone, 0};
}

// Names of the object's columns, by number.
const char *const *ColumnNames(EntObject O, uint32_t *Count) {
  switch (O.Kind) {
    case kEntCPin:
    case kEntCPinMsid: *Count = sizeof(kCPinColumns) / sizeof(kCPinColumns[0]); return kCPinColumns;
    case kEntAuthority: *Count = sizeof(kAuthorityColumns) / sizeof(kAuthorityColumns[0]); return kAuthorityColumns;
    case kEntBand: *Count = sizeof(kBandColumns) / sizeof(kBandColumns[0]); return kBandColumns;
    // ThisSP and unknown objects have no columns. DoEGet must refuse them before it computes Count
    // - 1, which would wrap.
    default: *Count = 0; return nullptr;
  }
}

uint32_t ExistingEntColumns(EntObject O) {
  switch (O.Kind) {
    case kEntCPin:
    // CommonName (2) and CharSet (4) are absent, so naming them is answered like an unknown
    // column.
    case kEntCPinMsid: return Bit(0) | Bit(1) | Bit(3) | Bit(5) | Bit(6) | Bit(7);
    case kEntAuthority: return Bit(0) | Bit(1) | Bit(3) | Bit(5);
    case kEntBand: return Bit(0) | Bit(1) | Bit(3) | Bit(4) | Bit(5) | Bit(6) | Bit(7) | Bit(8) | Bit(9);
    default: return 0;
  }
}

// The column the text atom at I names; -1 when none.
int32_t ColumnOf(const TokenList &L, uint32_t I, EntObject O) {
  uint32_t Count = 0;
  const char *const *Names = ColumnNames(O, &Count);
  for (uint32_t C = 0; C < Count; C++) {
    if ((ExistingEntColumns(O) & Bit(C)) && TextEquals(L, I, Names[C])) return (int32_t)C;
  }
  return -1;
}

uint8_t BandMasterOf(uint32_t Band) { return (uint8_t)(kEntBandMaster0 + Band); }

uint32_t ReadableEntColumns(const ModelSession &S, EntObject O) {
  uint32_t All = ExistingEntColumns(O);
  // Meaningful for C_PIN and authority objects, whose index is an authority. A band's index is a
  // band number, so its case compares through BandMasterOf instead.
  bool Owner = SessionHolds(S, O.Index);
  switch (O.Kind) {
    // Any session may read the MSID row, even an anonymous one, and this is the one C_PIN object
    // whose PIN column is readable.
    case kEntCPinMsid: return All;
    case kEntCPin:
      // A PIN is never read back.
      if (S.Sp == kSpAdmin) return Owner || SessionHolds(S, kAuthSid) ? All & ~Bit(3) : 0;
      return Owner || SessionHolds(S, kEntEraseMaster) ? All & ~Bit(3) : 0;
    case kEntAuthority:
      // A session without rights still gets the UID column, so a Get on a foreign authority
      // succeeds with that single value.
      if (S.Sp == kSpAdmin) return Owner || SessionHolds(S, kAuthSid) ? All : Bit(0);
      return Owner || SessionHolds(S, kEntEraseMaster) ? All : Bit(0);
    // Each band answers just its own BandMaster; for the EraseMaster the mask is empty and Get
    // ends in NOT_AUTHORIZED.
    case kEntBand: return SessionHolds(S, BandMasterOf(O.Index)) ? All : 0;
    default: return 0;
  }
}

bool EntColumnWritable(const ModelSession &S, EntObject O, uint32_t C) {
  if (!S.Write) return false;
  switch (O.Kind) {
    // A PIN is changed by its own authority alone, and the PSID's not even by the PSID.
    case kEntCPin: return C == 3 && O.Index != kAuthPsid && SessionHolds(S, O.Index);
    case kEntAuthority:
      // The EraseMaster enables and disables the BandMasters.
      return C == 5 && O.Index >= kEntBandMaster0 && SessionHolds(S, kEntEraseMaster);
    case kEntBand:
      if (!SessionHolds(S, BandMasterOf(O.Index))) return false;
      // The lock columns 5 to 9 are open on each band, but RangeStart and RangeLength are not on
      // band 0, whose extent follows from the other bands.
      return (C >= 5 && C <= 9) || ((C == 3 || C == 4) && O.Index != 0);
    default: return false;
  }
}

AuthorityRow *PinRowOf(DriveModel *M, EntObject O) { return EnterpriseCredentialRow(M, O.Index); }

void PutEntValue(DriveModel *M, TokenWriter *W, EntObject O, uint32_t C) {
  switch (O.Kind) {
    case kEntCPinMsid:
      // One call must write exactly one value, because the caller has already written the column
      // name. A column outside the existing mask would write nothing and leave the name without
      // its value.
      if (C == 0) PutUid(W, uid::CPinMsid);
      if (C == 1) PutText(W, "C_PIN_MSID");
      if (C == 3) PutBytes(W, M->Config.Msid, M->Config.MsidLength);
      if (C >= 5) PutUint(W, 0);
      break;
    case kEntCPin: {
      // Not null here: FindEntObject yields this kind just for the SID, the PSID, the EraseMaster
      // and the BandMasters.
      const AuthorityRow *Row = PinRowOf(M, O);
      if (C == 0) PutUid(W, O.Index < kAuthorityCount ? CPinUid(O.Index) : EnterpriseCPinUid(O.Index));
      if (C == 1) PutText(W, EnterpriseCPinName(O.Index));
      if (C == 5) PutUint(W, M->Config.TryLimit);
      if (C == 6) PutUint(W, Row->Tries);
      if (C == 7) PutUint(W, 0);
      break;
    }
    case kEntAuthority: {
      bool IsClass = O.Index == kEntBandMasters || O.Index == kAuthAdminAdmins;
      if (C == 0) PutUid(W, O.Index < kAuthorityCount ? AuthorityUid(O.Index) : EnterpriseAuthorityUid(O.Index));
      if (C == 1) PutText(W, EnterpriseAuthorityName(O.Index));
      if (C == 3) PutUint(W, IsClass ? 1 : 0);
      if (C == 5) {
        const AuthorityRow *Row = EnterpriseCredentialRow(M, O.Index);
        // An authority without a credential row has no flag of its own and reads as enabled.
        PutUint(W, Row == nullptr || Row->Enabled ? 1 : 0);
      }
      break;
    }
    case kEntBand: {
      const EnterpriseBand &B = M->Ent.Band[O.Index];
      if (C == 0) PutUid(W, EnterpriseBandUid(O.Index));
      if (C == 1) PutText(W, EnterpriseBandName(O.Index));
      if (C == 3) PutUint(W, B.RangeStart);
      if (C == 4) PutUint(W, B.RangeLength);
      if (C == 5) PutUint(W, B.ReadLockEnabled ? 1 : 0);
      if (C == 6) PutUint(W, B.WriteLockEnabled ? 1 : 0);
      if (C == 7) PutUint(W, B.ReadLocked ? 1 : 0);
      if (C == 8) PutUint(W, B.WriteLocked ? 1 : 0);
      if (C == 9) {
        PutToken(W, kTokStartList);
        for (uint8_t I = 0; I < B.LockOnResetCount; I++) PutUint(W, B.LockOnReset[I]);
        PutToken(W, kTokEndList);
      }
      break;
    }
    default:
      break;
  }
}

// ---- Get ----

MethodResult DoEGet(DriveModel *M, ModelSession *S, const CallView &Call, EntObject O, TokenWriter *W) {
  const TokenList &L = M->Tokens;
  LogEndLine(&M->Trace);
  uint32_t I = Call.ParamBegin;
  // The list has to end exactly at ParamEnd, which rules out a second parameter after the
  // cellblock.
  if (!IsControl(L, I, kTokStartList) || SkipValue(L, I) != Call.ParamEnd)
    return Refuse(kStInvalidParameter, "Get takes one cellblock list");
  if (O.Kind == kEntNone || O.Kind == kEntThisSp) return Refuse(kStInvalidParameter, "no such object in this SP");
  uint32_t Count = 0;
  const char *const *Names = ColumnNames(O, &Count);
  // Without a cellblock element the whole row is returned; a single bound leaves the other at its
  // end of the row.
  uint32_t Start = 0, End = Count - 1;
  // SkipValue steps over a complete name and value pair, so the loop stops at the token that
  // closes the cellblock.
  for (uint32_t J = I + 1; J < Call.ParamEnd - 1; J = SkipValue(L, J)) {
    if (!IsControl(L, J, kTokStartName)) return Refuse(kStInvalidParameter, "cellblock element is not a name");
    // A numbered name is recorded as a violation besides being refused, since it shows a host
    // using the other SSCs' form. An unknown text name is just refused.
    if (L.T[J + 1].Kind == kTokenInteger) {
      Violation(M, "Get cellblock element named by number on an Enterprise drive (the names are texts)");
      return Refuse(kStInvalidParameter, "cellblock element named by number");
    }
    bool IsStart = TextEquals(L, J + 1, "startColumn");
    bool IsEnd = TextEquals(L, J + 1, "endColumn");
    if (TextEquals(L, J + 1, "Table") || TextEquals(L, J + 1, "startRow") || TextEquals(L, J + 1, "endRow"))
      return Refuse(kStInvalidParameter, "Table or row given to a Get on an object");
    if (!IsStart && !IsEnd) return Refuse(kStInvalidParameter, "no such cellblock element");
    if (L.T[J + 2].Kind == kTokenInteger) {
      Violation(M, "Get column named by number on an Enterprise drive (columns are named by text)");
      return Refuse(kStInvalidParameter, "column named by number");
    }
    int32_t C = ColumnOf(L, J + 2, O);
    if (C < 0) return Refuse(kStInvalidParameter, "the object has no column of that name");
    if (IsStart) Start = (uint32_t)C;
    if (IsEnd) End = (uint32_t)C;
  }
  if (Start > End) return Refuse(kStInvalidParameter, "startColumn after endColumn");
  uint32_t Readable = ReadableEntColumns(*S, O);
  // Having no readable column at all is an error, whereas a partly readable range succeeds with
  // the forbidden columns left out.
  if (Readable == 0) return Refuse(kStNotAuthorized, "no Get right on this object");
  PutToken(W, kTokStartList);
  PutToken(W, kTokStartList);
  PutToken(W, kTokStartList);
  LogSessionTag(M, S->Tsn);
  LogText(&M->Trace, "<- Get result:");
  for (uint32_t C = Start; C <= End; C++) {
    // Example: the SID asks for its own C_PIN from startColumn PIN, so the range is 3 to 7. PIN is
    // masked and column 4 does not exist, which leaves TryLimit, Tries and Persistence.
    if ((Readable & ExistingEntColumns(O) & Bit(C)) == 0) continue;
    PutToken(W, kTokStartName);
    PutText(W, Names[C]);
    uint32_t ValueStart = W->Length;
    PutEntValue(M, W, O, C);
    PutToken(W, kTokEndName);
    LogText(&M->Trace, " ");
    LogText(&M->Trace, Names[C]);
    LogText(&M->Trace, "=");
    // The trace gets the length of the MSID in place of its bytes.
    if (C == 3 && O.Kind == kEntCPinMsid) {
      LogText(&M->Trace, "<");
      LogDec(&M->Trace, M->Config.MsidLength);
      LogText(&M->Trace, " bytes>");
    } else if (!W->Overflow) {
      // Length already counts the one-byte end-name token, hence the minus one. With the value
      // starting at 20 and Length now 22, one byte is logged.
      LogEncoded(&M->Trace, W->Buffer + ValueStart, W->Length - 1 - ValueStart);
    }
  }
  PutToken(W, kTokEndList);
  PutToken(W, kTokEndList);
  PutToken(W, kTokEndList);
  return Ok();
}

// ---- Set ----

bool IsBoolean(const TokenList &L, uint32_t I) { return IsUinteger(L, I) && L.T[I].Value <= 1; }

const char *CheckEntValue(const TokenList &L, EntObject O, uint32_t C, uint32_t V) {
  switch (O.Kind) {
    case kEntCPin:
      // The index is tested first because a pair cut short could put the value past the last
      // token.
      if (V >= L.Count || L.T[V].Kind != kTokenBytes) return "PIN is not a byte sequence";
      // 32 bytes is the size of the Pin array in AuthorityRow, so a longer PIN has to be refused
      // before ApplyEntValue stores it.
      return L.T[V].Length > kMaxPinLength ? "PIN longer than 32 bytes" : nullptr;
    case kEntAuthority: return IsBoolean(L, V) ? nullptr : "value is not a boolean";
    case kEntBand:
      if (C == 3 || C == 4) return IsUinteger(L, V) ? nullptr : "range bound is not an unsigned integer";
      if (C >= 5 && C <= 8) return IsBoolean(L, V) ? nullptr : "value is not a boolean";
      // The Enterprise TPer has no programmatic reset.
      if (C == 9) return CheckResetTypes(L, V, kResetHardware, kEnterpriseMaxLockOnReset);
      return "column cannot be set";
    default: return "column cannot be set";
  }
}

// Checks nothing itself: DoESet calls it after every value in the row has passed the rights and
// value checks.
void ApplyEntValue(DriveModel *M, EntObject O, uint32_t C, uint32_t V) {
  const TokenList &L = M->Tokens;
  // False for a token that is not an integer, such as the list that LockOnReset takes.
  bool B = L.T[V].Kind == kTokenInteger && L.T[V].Value == 1;
  switch (O.Kind) {
    case kEntCPin: {
      AuthorityRow *Row = PinRowOf(M, O);
      StorePin(Row, AtomData(L, V), L.T[V].Length);
      break;
    }
    case kEntAuthority: EnterpriseCredentialRow(M, O.Index)->Enabled = B; break;
    case kEntBand: {
      EnterpriseBand &Band = M->Ent.Band[O.Index];
      if (C == 3) Band.RangeStart = L.T[V].Value;
      if (C == 4) Band.RangeLength = L.T[V].Value;
      SetLockColumn(&Band, C, L, V, B);
      break;
    }
    default:
      break;
  }
}

MethodResult DoESet(DriveModel *M, ModelSession *S, const CallView &Call, EntObject O, TokenWriter *W) {
  const TokenList &L = M->Tokens;
  // Set [ Where, Values ]: an empty Where on an object, then the values as
  // one row: F0 F1 F0 F0 {F2 name value F3}... F1 F1.
  uint32_t I = Call.ParamBegin;
  // Skips the empty Where and the opening of Values. With the parameters at 10 and one pair, Where
  // is 10 and 11, Values opens at 12, the row at 13, the pair fills 14 to 17, the lists close at
  // 18 and 19, and ParamEnd is 20.
  uint32_t Row = I + 3;
  bool Shape = IsControl(L, I, kTokStartList) && IsControl(L, I + 1, kTokEndList) &&
               IsControl(L, I + 2, kTokStartList) && SkipValue(L, I + 2) == Call.ParamEnd &&
               IsControl(L, Row, kTokStartList) && SkipValue(L, Row) == Call.ParamEnd - 1;
  // Points at the token that closes the row, 18 in that example.
  uint32_t RowEnd = Shape ? SkipValue(L, Row) - 1 : Row;
  bool First = true;
  // The row is traced before it is judged, so a refused Set still shows what the host tried to
  // write. A wrong shape skips the loop, as its positions could not be relied on.
  for (uint32_t J = Row + 1; Shape && J < RowEnd; J = SkipValue(L, J)) {
    LogText(&M->Trace, First ? " " : ", ");
    First = false;
    bool Named = IsControl(L, J, kTokStartName);
    LogValue(M, Named ? J + 1 : J, false);
    if (Named) {
      LogText(&M->Trace, "=");
      LogValue(M, J + 2, O.Kind == kEntCPin);
    }
  }
  LogEndLine(&M->Trace);
  if (!Shape) {
    bool Numbered = IsControl(L, I, kTokStartName) && IsUinteger(L, I + 1);
    Violation(M, Numbered ? "Set with a numbered Values parameter on an Enterprise drive (it takes Where, Values)"
                          : "Set not of the form Where, Values on an Enterprise drive");
    return Refuse(kStInvalidParameter, "Set takes an empty Where and one row of values");
  }
  if (O.Kind == kEntNone || O.Kind == kEntThisSp) return Refuse(kStInvalidParameter, "no such object in this SP");
  if (Row + 1 == RowEnd) return Refuse(kStInvalidParameter, "empty Values list");
  // First pass, checks only. If ReadLocked is fine but a later LockOnReset is not, the call is
  // refused and neither column changes.
  uint32_t Seen = 0;
  for (uint32_t J = Row + 1; J < RowEnd; J = SkipValue(L, J)) {
    if (!IsControl(L, J, kTokStartName)) return Refuse(kStInvalidParameter, "value not named by its column");
    if (L.T[J + 1].Kind == kTokenInteger) {
      Violation(M, "Set value named by column number on an Enterprise drive (columns are named by text)");
      return Refuse(kStInvalidParameter, "value named by number");
    }
    int32_t C = ColumnOf(L, J + 1, O);
    if (C < 0) return Refuse(kStInvalidParameter, "no such column");
    // Without this bit set a repeated column would be applied twice, with the last value winning.
    if (Seen & Bit((uint32_t)C)) return Refuse(kStInvalidParameter, "column set twice in one call");
    Seen |= Bit((uint32_t)C);
    // Rights are tested before the value, so a bad value for a forbidden column is answered
    // NOT_AUTHORIZED, not INVALID_PARAMETER.
    if (!EntColumnWritable(*S, O, (uint32_t)C)) return Refuse(kStNotAuthorized, "no Set right on this column");
    const char *Why = CheckEntValue(L, O, (uint32_t)C, J + 2);
    if (Why != nullptr) return Refuse(kStInvalidParameter, Why);
  }
  // Second pass. The lookup cannot give -1 now, because the same names were resolved in the first
  // pass.
  for (uint32_t J = Row + 1; J < RowEnd; J = SkipValue(L, J)) ApplyEntValue(M, O, (uint32_t)ColumnOf(L, J + 1, O), J + 2);
  PutToken(W, kTokStartList);
  PutToken(W, kTokEndList);
  return Ok();
}

// ---- Authenticate ----

MethodResult DoEAuthenticate(DriveModel *M, ModelSession *S, const CallView &Call, EntObject O, TokenWriter *W) {
  const TokenList &L = M->Tokens;
  uint32_t I = Call.ParamBegin;
  // Runs before the parameters are validated, so the trace names the authority even if the call is
  // refused below.
  if (IsUidAtom(L, I)) {
    LogText(&M->Trace, " ");
    LogUid(&M->Trace, S->Sp, AtomData(L, I));
  }
  const uint8_t *Challenge = nullptr;
  uint32_t ChallengeLength = 0;
  // The optional Challenge pair follows the authority. Without it this position must already be
  // ParamEnd; with it, the skip below moves there. Anything further is refused.
  uint32_t J = I + 1;
  if (IsControl(L, J, kTokStartName)) {
    if (L.T[J + 1].Kind == kTokenInteger) {
      LogEndLine(&M->Trace);
      Violation(M, "Authenticate parameter named by number on an Enterprise drive (the name is \"Challenge\")");
      return Refuse(kStInvalidParameter, "Challenge named by number");
    }
    if (!TextEquals(L, J + 1, "Challenge") || L.T[J + 2].Kind != kTokenBytes) {
      LogEndLine(&M->Trace);
      return Refuse(kStInvalidParameter, "the only optional parameter is the Challenge byte sequence");
    }
    Challenge = AtomData(L, J + 2);
    ChallengeLength = L.T[J + 2].Length;
    LogText(&M->Trace, " Challenge=<");
    // Just the length goes to the trace, because the Challenge carries the PIN.
    LogDec(&M->Trace, ChallengeLength);
    LogText(&M->Trace, " bytes>");
    J = SkipValue(L, J);
  }
  LogEndLine(&M->Trace);
  if (O.Kind != kEntThisSp) return Refuse(kStInvalidParameter, "Authenticate is invoked on ThisSP");
  if (!IsUidAtom(L, I) || J != Call.ParamEnd) return Refuse(kStInvalidParameter, "Authenticate takes an authority");
  const uint8_t *AuthorityBytes = AtomData(L, I);
  // The session's SP decides which id space applies, and EnterpriseCredentialRow and SessionHolds
  // below accept both.
  uint8_t A = S->Sp == kSpAdmin ? FindAuthority(kSpAdmin, AuthorityBytes) : FindEnterpriseAuthority(AuthorityBytes);
  if (A == kAuthNone) return Refuse(kStInvalidParameter, "no such authority in this SP");

  bool Success = true;
  const char *Why = nullptr;
  // Anybody needs no credential, so it skips the check and the result stays TRUE.
  if (A != kAuthAdminAnybody && A != kEntAnybody) {
    AuthorityRow *Row = EnterpriseCredentialRow(M, A);
    uint8_t Status = Row == nullptr ? (uint8_t)kStNotAuthorized
                                    : CheckCredential(M, Row, false, A == kAuthSid, Challenge, ChallengeLength, &Why);
    if (Row == nullptr) Why = "a class authority cannot authenticate";
    // A refused credential is no failure of the method: its result says so.
    if (Status == kStAuthorityLockedOut) return Refuse(Status, Why);
    Success = Status == kStSuccess;
  }
  // Authenticating again as a held authority takes no further place in the session.
  if (Success && !SessionHolds(*S, A)) {
    bool Anonymous = S->Authority == kAuthAdminAnybody || S->Authority == kEntAnybody;
    // The first authority replaces Anybody and the next one fills the second place. After
    // BandMaster0 and EraseMaster, a correct PIN for BandMaster1 ends in FAIL.
    if (Anonymous) {
      S->Authority = A;
    } else if (S->SecondAuthority == kAuthNone) {
      S->SecondAuthority = A;
    } else {
      return Refuse(kStFail, "more authorities than MaxAuthentications");
    }
  }
  PutToken(W, kTokStartList);
  PutUint(W, Success ? 1 : 0);
  PutToken(W, kTokEndList);
  if (!Success) {
    LogText(&M->Trace, "   credential refused: ");
    LogText(&M->Trace, Why);
    LogEndLine(&M->Trace);
  }
  // The status is SUCCESS for both results; a host has to read the value in the list to learn
  // whether it was authenticated.
  MethodResult R = Ok();
  R.Why = Success ? "result TRUE" : "result FALSE";
  return R;
}

// ---- RevertSP ----

MethodResult DoERevertSp(DriveModel *M, ModelSession *S, const CallView &Call, EntObject O, TokenWriter *W) {
  LogEndLine(&M->Trace);
  if (Call.ParamBegin != Call.ParamEnd) {
    Violation(M, "RevertSP parameter on an Enterprise drive (it takes none)");
    return Refuse(kStInvalidParameter, "RevertSP takes no parameter here");
  }
  if (O.Kind != kEntThisSp || S->Sp != kSpAdmin) return Refuse(kStNotAuthorized, "RevertSP only on the Admin SP");
  // SessionHolds looks at both places, so the PSID may have been authenticated after another
  // authority. A read-only session is refused even with the PSID.
  if (!SessionHolds(*S, kAuthPsid) || !S->Write) return Refuse(kStNotAuthorized, "only the PSID reverts the TPer");
  MethodResult R = Ok();
  // The session is passed so that the revert leaves it open for this answer. The state is back at
  // manufacture before the answer is built, and the returned polls go into the result.
  R.ExtraPolls = EnterpriseRevertTper(M, S);
  R.SessionEnds = true;
  PutToken(W, kTokStartList);
  PutToken(W, kTokEndList);
  return R;
}

}  // namespace

void HandleEnterpriseSpCall(DriveModel *M, ModelSession *S, const CallView &Call) {
  // Counted before the fault check, because injected faults are aimed at absolute call numbers.
  M->Methods++;
  LogSessionTag(M, S->Tsn);
  LogText(&M->Trace, "-> ");
  LogUid(&M->Trace, S->Sp, Call.Invoking);
  LogText(&M->Trace, ".");
  LogUid(&M->Trace, S->Sp, Call.Method);
  // An injected answer ends the call here, so the method has no effect on the drive's state.
  if (AnswerInjectedFault(M, S, Call, false)) return;
  EntObject O = FindEntObject(M, S->Sp, Call.Invoking);

  uint8_t Payload[1024];
  TokenWriter W;
  WriterInit(&W, Payload, sizeof(Payload));
  MethodResult R;
  // Remembered for the end, where a successful Get is reported differently from the other methods.
  bool IsGet = ModelEqual(Call.Method, uid::EGet.B, 8);
  if (IsGet) {
    R = DoEGet(M, S, Call, O, &W);
  } else if (ModelEqual(Call.Method, uid::ESet.B, 8)) {
    R = DoESet(M, S, Call, O, &W);
  } else if (ModelEqual(Call.Method, uid::EAuthenticate.B, 8)) {
    R = DoEAuthenticate(M, S, Call, O, &W);
  } else if (ModelEqual(Call.Method, uid::RevertSp.B, 8)) {
    R = DoERevertSp(M, S, Call, O, &W);
  } else if (ModelEqual(Call.Method, uid::Get.B, 8) || ModelEqual(Call.Method, uid::Set.B, 8) ||
             ModelEqual(Call.Method, uid::Authenticate.B, 8)) {
    // The handlers end the trace line opened above themselves, so the two branches without a
    // handler have to do it here.
    LogEndLine(&M->Trace);
    Violation(M, "Get, Set or Authenticate under the other SSCs' method UID sent to an Enterprise drive");
    R = Refuse(kStNotAuthorized, "no such method on this drive");
  } else {
    LogEndLine(&M->Trace);
    R = Refuse(kStNotAuthorized, "method not in the object's access control");
  }
  // The last argument is true for a successful Get alone, the case in which the handler has left a
  // trace line open with the column values.
  AnswerSpCall(M, S, R, &W, IsGet && R.Status == kStSuccess);
}

}  // namespace sim
