/*
 * Turns the persistent part of a DriveModel into a fixed-layout byte image and back. Pins have to
 * be sealed first, because saving refuses while a row that has a PIN still holds it unsealed.
 * Saving and restoring walk the same field order with a moving pointer, so a change to one side
 * must be mirrored in the other and in kStateImageSize. Restoring checks the whole image against
 * locals before it writes the model. Sessions, counters and armed faults are not part of the
 * image.
 */
#include "sim/drive/StateImage.h"

#include "sim/drive/ModelBytes.h"
#include "sim/drive/PinDigest.h"

namespace sim {

namespace {

constexpr uint8_t kMagic[4] = {'D', 'S', 'S', 'T'};
constexpr uint8_t kVersion = 2;  // 2: closed by a digest
constexpr uint32_t kDigestAt = kStateImageSize - kStateImageDigestSize;

// Covers the bytes before kDigestAt, so the digest never covers itself. The magic goes in first as
// a prefix and again as the image's own first four bytes.
void DigestOf(const uint8_t *Image, uint8_t Digest[kStateImageDigestSize]) {
  static_assert(kStateImageDigestSize == kSha256Size, "the digest is SHA-256");
  Sha256Pair(kMagic, sizeof(kMagic), Image, kDigestAt, Digest);
}

// Advances the caller's pointer by 17 bytes: the count, then all 8 element pairs. Writing unused
// elements too keeps later offsets independent of Count.
void PutExpr(uint8_t *&P, const BooleanExpr &E) {
  *P++ = E.Count;
  for (uint32_t I = 0; I < kMaxExpr; I++) {
    *P++ = E.E[I].IsOperator ? 1 : 0;
    *P++ = E.E[I].Value;
  }
}

bool GetExpr(const uint8_t *&P, BooleanExpr *E) {
  E->Count = *P++;
  for (uint32_t I = 0; I < kMaxExpr; I++) {
    E->E[I].IsOperator = *P++ != 0;
    E->E[I].Value = *P++;
    // Only elements below Count are judged; a leftover value past it does not refuse the image.
    if (!E->E[I].IsOperator && E->E[I].Value >= kAuthorityCount && I < E->Count) return false;
  }
  return E->Count <= kMaxExpr;
}

}  // namespace

void SealModelPins(DriveModel *M, const uint8_t Salt[kPinSaltSize]) {
  for (uint8_t S = 0; S < kAuthorityCount; S++) {
    if (!AuthorityHasPin(S)) continue;
    uint8_t RowSalt[kPinSaltSize];
    ModelCopy(RowSalt, Salt, kPinSaltSize);
    // Gives each slot its own salt, so equal PINs in two rows get different digests. With a last
    // salt byte of 0x10, slot 3 uses 0x13.
    RowSalt[kPinSaltSize - 1] ^= S;
    SealPin(&M->Authorities[S], RowSalt);
  }
}

bool SaveModelState(const DriveModel *M, uint8_t Out[kStateImageSize]) {
  ModelZero(Out, kStateImageSize);
  uint8_t *P = Out;
  ModelCopy(P, kMagic, 4);
  P += 4;
  *P++ = kVersion;
  *P++ = M->Config.Ssc;
  *P++ = (uint8_t)M->Config.MsidLength;
  *P++ = 0;
  ModelCopy(P, M->Config.Msid, kMaxPinLength);
  P += kMaxPinLength;
  for (uint8_t S = 0; S < kAuthorityCount; S++) {
    const AuthorityRow &Row = M->Authorities[S];
    // Rows without a PIN, such as the class authorities, pass unsealed. The wipe drops the rows
    // already written, so no partial image is left.
    if (AuthorityHasPin(S) && !Row.PinSealed) {
      ModelZero(Out, kStateImageSize);
      return false;
    }
    *P++ = Row.Enabled ? 1 : 0;
    *P++ = Row.PinSealed ? 1 : 0;
    ModelCopy(P, Row.PinSalt, kPinSaltSize);
    P += kPinSaltSize;
    ModelCopy(P, Row.PinDigest, 32);
    P += 32;
  }
  *P++ = M->LockingLifeCycle;
  *P++ = M->ProgrammaticResetEnable ? 1 : 0;
  *P++ = M->ActiveMechanism;
  *P++ = (uint8_t)((M->ReadLockEnabled ? 1 : 0) | (M->WriteLockEnabled ? 2 : 0) | (M->ReadLocked ? 4 : 0) |
                   (M->WriteLocked ? 8 : 0));
  *P++ = M->LockOnResetCount;
  // These three bytes stay zero from the initial wipe; with the five before them they make the
  // 8-byte block that restoring steps over.
  P += 3;
  ModelCopy(P, M->LockOnReset, kMaxLockOnReset);
  P += kMaxLockOnReset;
  PutExpr(P, M->AceRdLocked);
  PutExpr(P, M->AceWrLocked);
  SealStateImage(Out);
  return true;
}

void SealStateImage(uint8_t Image[kStateImageSize]) { DigestOf(Image, Image + kDigestAt); }

const char *StateImageProblemText(StateImageProblem Problem) {
  switch (Problem) {
    case StateImageProblem::kNone: return "intact";
    case StateImageProblem::kSize: return "its size is wrong (cut short or grown)";
    case StateImageProblem::kMagic: return "it is not a drive state image";
    case StateImageProblem::kVersion: return "it was written by another version of the simulated drive";
    case StateImageProblem::kDigest: return "its bytes do not match their digest (damaged)";
    case StateImageProblem::kSsc: return "it was saved for a drive of another SSC";
    case StateImageProblem::kContent: return "a field holds a value no drive state has";
  }
  return "unknown";
}

bool RestoreModelState(DriveModel *M, const uint8_t *Image, uint32_t Length) {
  return RestoreModelStateChecked(M, Image, Length) == StateImageProblem::kNone;
}

StateImageProblem RestoreModelStateChecked(DriveModel *M, const uint8_t *Image, uint32_t Length) {
  // The size comes first because every later read uses fixed offsets into the image.
  if (Length != kStateImageSize) return StateImageProblem::kSize;
  if (!ModelEqual(Image, kMagic, 4)) return StateImageProblem::kMagic;
  if (Image[4] != kVersion) return StateImageProblem::kVersion;
  uint8_t Digest[kStateImageDigestSize];
  DigestOf(Image, Digest);
  bool Intact = ModelEqual(Digest, Image + kDigestAt, kStateImageDigestSize);
  ModelZero(Digest, sizeof(Digest));
  if (!Intact) return StateImageProblem::kDigest;
  if (Image[5] != M->Config.Ssc) return StateImageProblem::kSsc;
  constexpr StateImageProblem kBad = StateImageProblem::kContent;
  if (Image[6] > kMaxPinLength) return kBad;
  const uint8_t *P = Image + 8 + kMaxPinLength;
  AuthorityRow Rows[kAuthorityCount];
  ModelZero(Rows, sizeof(Rows));
  for (uint8_t S = 0; S < kAuthorityCount; S++) {
    Rows[S].Enabled = P[0] != 0;
    Rows[S].PinSealed = P[1] != 0;
    // The same rule as in saving: a row is sealed exactly when its slot has a PIN.
    if (AuthorityHasPin(S) != Rows[S].PinSealed) return kBad;
    ModelCopy(Rows[S].PinSalt, P + 2, kPinSaltSize);
    ModelCopy(Rows[S].PinDigest, P + 2 + kPinSaltSize, 32);
    P += kStateImageRowSize;
  }
  // Locks is a bit set: 5 means read lock enabled (1) and read locked (4), with both write flags
  // clear.
  uint8_t LifeCycle = P[0], Reset = P[1], Mechanism = P[2], Locks = P[3], ResetCount = P[4];
  if ((LifeCycle != 8 && LifeCycle != 9) || ResetCount > kMaxLockOnReset) return kBad;
  P += 8;
  uint8_t LockOnReset[kMaxLockOnReset];
  ModelCopy(LockOnReset, P, kMaxLockOnReset);
  P += kMaxLockOnReset;
  BooleanExpr Read, Write;
  if (!GetExpr(P, &Read) || !GetExpr(P, &Write)) return kBad;

  // Nothing can fail from here on, which is what leaves the model unchanged on every refusal
  // above.
  M->Config.MsidLength = Image[6];
  ModelCopy(M->Config.Msid, Image + 8, kMaxPinLength);
  // Replaces whole rows, so Pin, PinLength and Tries, which the image does not carry, become zero.
  ModelCopy((uint8_t *)M->Authorities, (const uint8_t *)Rows, sizeof(Rows));
  ModelZero(Rows, sizeof(Rows));
  M->LockingLifeCycle = LifeCycle;
  M->ProgrammaticResetEnable = Reset != 0;
  M->ActiveMechanism = Mechanism;
  M->ReadLockEnabled = (Locks & 1) != 0;
  M->WriteLockEnabled = (Locks & 2) != 0;
  M->ReadLocked = (Locks & 4) != 0;
  M->WriteLocked = (Locks & 8) != 0;
  M->LockOnResetCount = ResetCount;
  ModelCopy(M->LockOnReset, LockOnReset, kMaxLockOnReset);
  M->AceRdLocked = Read;
  M->AceWrLocked = Write;
  return StateImageProblem::kNone;
}

}  // namespace sim
