// The Enterprise Locking SP: its authorities and C_PIN rows, its bands,
// their state at manufacture and on a reset, and the TPer revert the PSID
// asks for.

#include "sim/drive/EnterpriseSp.h"
#include "sim/drive/ModelBytes.h"
#include "sim/drive/PinDigest.h"

namespace sim {

namespace {

// Translates the Enterprise Locking SP's authorities, C_PIN rows and bands between UIDs, small ids
// and trace names, and keeps their factory and reset state. The lookups rebuild each candidate UID
// with the same builder that answers use and compare all eight bytes, so the two directions cannot
// drift apart. An id then leads to the row with its PIN and tries, in the Admin SP or in the
// Enterprise state. Factory setup, LockOnReset and the TPer revert change that same state. The
// name tables are indexed by band number.
const char *const kBandMasterNames[kEnterpriseBands] = {"BandMaster0", "BandMaster1", "BandMaster2", "BandMaster3"};
const char *const kCPinBandMasterNames[kEnterpriseBands] = {"C_PIN_BandMaster0", "C_PIN_BandMaster1",
                                                            "C_PIN_BandMaster2", "C_PIN_BandMaster3"};
const char *const kBandNames[kEnterpriseBands] = {"Locking_GlobalRange", "Band1", "Band2", "Band3"};

// BandMaster ids are consecutive, so once this holds, subtracting kEntBandMaster0 gives a valid
// index into the band tables.
bool IsBandMaster(uint8_t Id) { return Id >= kEntBandMaster0 && Id < kEntBandMaster0 + kEnterpriseBands; }

// 00 00 00 Table 00 00 High Low: the Enterprise authority and C_PIN UIDs.
ModelUid MakeUid(uint8_t Table, uint8_t High, uint8_t Low) { return {{0, 0, 0, Table, 0, 0, High, Low}}; }

void FactoryPin(DriveModel *M, AuthorityRow *Row) {
  // Zeroing first clears old tries and any sealed PIN, so it has to precede StorePin.
  ModelZero(Row, sizeof(*Row));
  Row->Enabled = true;
  StorePin(Row, M->Config.Msid, M->Config.MsidLength);
}

}  // namespace

ModelUid EnterpriseAuthorityUid(uint8_t Id) {
  if (Id == kEntAnybody) return MakeUid(0x09, 0x00, 0x01);
  if (Id == kEntBandMasters) return MakeUid(0x09, 0x80, 0x00);
  if (Id == kEntEraseMaster) return MakeUid(0x09, 0x84, 0x01);
  // BandMaster2 becomes 00 00 00 09 00 00 80 03: the low byte is the band number plus one. An
  // unknown id falls through to the zero UID.
  if (IsBandMaster(Id)) return MakeUid(0x09, 0x80, (uint8_t)(0x01 + Id - kEntBandMaster0));
  return MakeUid(0, 0, 0);
}

ModelUid EnterpriseCPinUid(uint8_t Id) {
  ModelUid U = EnterpriseAuthorityUid(Id);
  // A C_PIN row shares its authority's UID except for the table byte, so BandMaster2's row is 00
  // 00 00 0B 00 00 80 03.
  U.B[3] = 0x0B;
  return U;
}

ModelUid EnterpriseBandUid(uint32_t Band) { return {{0, 0, 0x08, 0x02, 0, 0, 0, (uint8_t)(0x01 + Band)}}; }

uint8_t FindEnterpriseAuthority(const uint8_t *Uid) {
  const uint8_t Named[] = {kEntAnybody, kEntBandMasters, kEntEraseMaster};
  for (uint8_t Id : Named) {
    if (ModelEqual(EnterpriseAuthorityUid(Id).B, Uid, 8)) return Id;
  }
  for (uint32_t N = 0; N < kEnterpriseBands; N++) {
    if (ModelEqual(EnterpriseAuthorityUid((uint8_t)(kEntBandMaster0 + N)).B, Uid, 8))
      return (uint8_t)(kEntBandMaster0 + N);
  }
  return kAuthNone;
}

uint8_t FindEnterpriseCPin(const uint8_t *Uid) {
  uint8_t Id = kAuthNone;
  // Swaps the table byte back to 09 and reuses the authority lookup. Without this test an
  // authority UID would itself pass as a C_PIN.
  if (Uid[3] == 0x0B) {
    ModelUid AsAuthority;
    ModelCopy(AsAuthority.B, Uid, 8);
    AsAuthority.B[3] = 0x09;
    Id = FindEnterpriseAuthority(AsAuthority.B);
  }
  // Anybody and the BandMasters class are found by the lookup but own no PIN, so they are turned
  // into kAuthNone here.
  return Id == kEntEraseMaster || IsBandMaster(Id) ? Id : (uint8_t)kAuthNone;
}

int32_t FindEnterpriseBand(const uint8_t *Uid) {
  for (uint32_t N = 0; N < kEnterpriseBands; N++) {
    if (ModelEqual(EnterpriseBandUid(N).B, Uid, 8)) return (int32_t)N;
  }
  return -1;
}

AuthorityRow *EnterpriseCredentialRow(DriveModel *M, uint8_t Id) {
  // Ids below kAuthorityCount are slots of the shared table, the others are Enterprise ids. Null
  // means the id has no credential, and callers must expect it for classes.
  if (Id < kAuthorityCount) return AuthorityHasPin(Id) ? &M->Authorities[Id] : nullptr;
  if (Id == kEntEraseMaster) return &M->Ent.EraseMaster;
  if (IsBandMaster(Id)) return &M->Ent.BandMaster[Id - kEntBandMaster0];
  return nullptr;
}

const char *EnterpriseAuthorityName(uint8_t Id) {
  if (Id < kAuthorityCount) return AuthorityName(Id);
  if (Id == kEntAnybody) return "Anybody";
  if (Id == kEntBandMasters) return "BandMasters";
  if (Id == kEntEraseMaster) return "EraseMaster";
  if (IsBandMaster(Id)) return kBandMasterNames[Id - kEntBandMaster0];
  return "none";
}

const char *EnterpriseUidName(const uint8_t *Uid) {
  if (ModelEqual(Uid, uid::EnterpriseLockingSp.B, 8)) return "LockingSP(Enterprise)";
  if (ModelEqual(Uid, uid::EGet.B, 8)) return "Get";
  if (ModelEqual(Uid, uid::ESet.B, 8)) return "Set";
  if (ModelEqual(Uid, uid::EAuthenticate.B, 8)) return "Authenticate";
  uint8_t Id = FindEnterpriseAuthority(Uid);
  // Anybody is passed over here and matches neither lookup below, so its UID yields null.
  if (Id != kAuthNone && Id != kEntAnybody) return EnterpriseAuthorityName(Id);
  Id = FindEnterpriseCPin(Uid);
  if (Id == kEntEraseMaster) return "C_PIN_EraseMaster";
  if (Id != kAuthNone) return kCPinBandMasterNames[Id - kEntBandMaster0];
  int32_t Band = FindEnterpriseBand(Uid);
  return Band >= 0 ? kBandNames[Band] : nullptr;
}

const char *EnterpriseBandName(uint32_t Band) { return Band < kEnterpriseBands ? kBandNames[Band] : "band"; }

const char *EnterpriseCPinName(uint8_t Id) {
  if (Id == kEntEraseMaster) return "C_PIN_EraseMaster";
  if (IsBandMaster(Id)) return kCPinBandMasterNames[Id - kEntBandMaster0];
  return Id == kAuthSid ? "C_PIN_SID" : Id == kAuthPsid ? "C_PIN_PSID" : "C_PIN";
}

// Pass a real id: kAuthNone would match a session whose second authority is still empty.
bool SessionHolds(const ModelSession &S, uint8_t Id) { return S.Authority == Id || S.SecondAuthority == Id; }

void EnterpriseFactoryLockingSp(DriveModel *M) {
  EnterpriseState &E = M->Ent;
  for (AuthorityRow &Row : E.BandMaster) FactoryPin(M, &Row);
  FactoryPin(M, &E.EraseMaster);
  // Every band unlocked with its locks disabled; the global range covers
  // whatever the other bands do not, and they start empty.
  for (EnterpriseBand &B : E.Band) {
    ModelZero(&B, sizeof(B));
    B.LockOnReset[0] = kResetPowerCycle;
    B.LockOnResetCount = 1;
  }
}

void EnterpriseApplyLockOnReset(DriveModel *M, uint8_t ResetType) {
  if (M->Config.Ssc != kSscEnterprise) return;
  for (EnterpriseBand &B : M->Ent.Band) {
    for (uint8_t I = 0; I < B.LockOnResetCount; I++) {
      if (B.LockOnReset[I] == ResetType) {
        B.ReadLocked = true;
        B.WriteLocked = true;
        // Leaves just the inner loop, so the remaining bands are still checked against their own
        // lists.
        break;
      }
    }
  }
}

bool EnterpriseRangeLocked(const DriveModel *M, uint32_t Band) {
  // The index is not checked, so the band must be below kEnterpriseBands.
  const EnterpriseBand &B = M->Ent.Band[Band];
  return (B.ReadLockEnabled && B.ReadLocked) || (B.WriteLockEnabled && B.WriteLocked);
}

uint32_t EnterpriseRevertTper(DriveModel *M, ModelSession *Reverting) {
  // The media encryption keys of every band are replaced: user data is gone.
  M->Erases++;
  LogText(&M->Trace, "   user data erased, every band and credential back to manufacture");
  LogEndLine(&M->Trace);
  FactoryAdminSp(M);
  EnterpriseFactoryLockingSp(M);
  for (ModelSession &S : M->Sessions) {
    // The reverting session stays open because its answer still has to go out; the caller ends it
    // through SessionEnds.
    if (&S != Reverting && S.Open && S.Sp == kSpEnterpriseLocking) S.Open = false;
  }
  return M->Config.EraseExtraPolls;
}

}  // namespace sim
