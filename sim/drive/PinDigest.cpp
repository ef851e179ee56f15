/*
 * Keeps a row's PIN in one of two forms and checks a presented PIN against whichever is in use.
 * StorePin leaves the row clear, and SealPin later replaces the bytes with a salted digest;
 * PinSealed tells PinMatches which form to compare. The SHA-256 code is self-contained: Sha256Pair
 * feeds both inputs through Update, which runs Compress on each full block.
 */
#include "sim/drive/PinDigest.h"

#include "sim/drive/ModelBytes.h"

namespace sim {

namespace {

constexpr uint32_t kRoundConstants[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2};

// N must lie between 1 and 31, since a shift by 32 is undefined for a 32-bit value.
inline uint32_t Rotr(uint32_t X, int N) { return (X >> N) | (X << (32 - N)); }

// Fill is the number of bytes waiting in Block and is below 64 between calls to Update; Total
// counts all bytes fed in.
struct Sha256 {
  uint32_t H[8];
  uint8_t Block[64];
  uint32_t Fill;
  uint64_t Total;
};

void Compress(Sha256 *S) {
  uint32_t W[64];
  for (int I = 0; I < 16; I++) W[I] = ModelBe32(S->Block + 4 * I);
  for (int I = 16; I < 64; I++) {
    uint32_t S0 = Rotr(W[I - 15], 7) ^ Rotr(W[I - 15], 18) ^ (W[I - 15] >> 3);
    uint32_t S1 = Rotr(W[I - 2], 17) ^ Rotr(W[I - 2], 19) ^ (W[I - 2] >> 10);
    W[I] = W[I - 16] + S0 + W[I - 7] + S1;
  }
  uint32_t A = S->H[0], B = S->H[1], C = S->H[2], D = S->H[3], E = S->H[4], F = S->H[5], G = S->H[6],
           H = S->H[7];
  for (int I = 0; I < 64; I++) {
    uint32_t T1 = H + (Rotr(E, 6) ^ Rotr(E, 11) ^ Rotr(E, 25)) + ((E & F) ^ (~E & G)) + kRoundConstants[I] + W[I];
    uint32_t T2 = (Rotr(A, 2) ^ Rotr(A, 13) ^ Rotr(A, 22)) + ((A & B) ^ (A & C) ^ (B & C));
    H = G;
    G = F;
    F = E;
    E = D + T1;
    D = C;
    C = B;
    B = A;
    A = T1 + T2;
  }
  S->H[0] += A;
  S->H[1] += B;
  S->H[2] += C;
  S->H[3] += D;
  S->H[4] += E;
  S->H[5] += F;
  S->H[6] += G;
  S->H[7] += H;
  // The first 16 words are the message block itself, so they can hold PIN bytes.
  ModelZero(W, sizeof(W));
}

void Update(Sha256 *S, const uint8_t *Data, size_t Length) {
  for (size_t I = 0; I < Length; I++) {
    S->Block[S->Fill++] = Data[I];
    if (S->Fill == 64) {
      Compress(S);
      S->Fill = 0;
    }
  }
  S->Total += Length;
}

}  // namespace

void Sha256Pair(const uint8_t *A, size_t ALength, const uint8_t *B, size_t BLength, uint8_t Digest[kSha256Size]) {
  Sha256 S = {{0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a, 0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19},
              {},
              0,
              0};
  Update(&S, A, ALength);
  Update(&S, B, BLength);
  // Taken before the padding, because Update counts padding bytes in Total as well. For a 3-byte
  // input this gives 24 bits, then 0x80 and 52 zeros bring Fill to 56, and the length fills the
  // block. With 60 bytes the zeros run on through a second block.
  uint64_t Bits = S.Total * 8;
  const uint8_t One = 0x80, Zero = 0;
  Update(&S, &One, 1);
  while (S.Fill != 56) Update(&S, &Zero, 1);
  uint8_t Length[8];
  ModelPutBe64(Length, Bits);
  Update(&S, Length, 8);
  for (int I = 0; I < 8; I++) ModelPutBe32(Digest + 4 * I, S.H[I]);
  ModelZero(&S, sizeof(S));  // the state holds the PIN's bytes
}

// A longer PIN is cut to kMaxPinLength without notice. Clearing the fields first leaves no tail of
// a longer old PIN, but it also means Pin must not point into the row itself.
void StorePin(AuthorityRow *Row, const uint8_t *Pin, uint32_t Length) {
  if (Length > kMaxPinLength) Length = kMaxPinLength;
  ModelZero(Row->Pin, sizeof(Row->Pin));
  ModelZero(Row->PinSalt, sizeof(Row->PinSalt));
  ModelZero(Row->PinDigest, sizeof(Row->PinDigest));
  ModelCopy(Row->Pin, Pin, Length);
  Row->PinLength = (uint8_t)Length;
  Row->PinSealed = false;
}

void CopyPin(AuthorityRow *To, const AuthorityRow &From) {
  ModelCopy(To->Pin, From.Pin, sizeof(To->Pin));
  ModelCopy(To->PinSalt, From.PinSalt, sizeof(To->PinSalt));
  ModelCopy(To->PinDigest, From.PinDigest, sizeof(To->PinDigest));
  To->PinLength = From.PinLength;
  To->PinSealed = From.PinSealed;
}

bool PinMatches(const AuthorityRow &Row, const uint8_t *Pin, uint32_t Length) {
  // The length is compared first, which keeps ModelEqual within the stored PIN.
  if (!Row.PinSealed) return Length == Row.PinLength && ModelEqual(Pin, Row.Pin, Length);
  uint8_t Digest[kSha256Size];
  Sha256Pair(Row.PinSalt, sizeof(Row.PinSalt), Pin, Length, Digest);
  uint8_t Differ = 0;  // every byte looked at, whatever the first difference
  for (uint32_t I = 0; I < kSha256Size; I++) Differ |= (uint8_t)(Digest[I] ^ Row.PinDigest[I]);
  return Differ == 0;
}

void SealPin(AuthorityRow *Row, const uint8_t Salt[kPinSaltSize]) {
  // Sealing again would hash the wiped, zero-length PIN and lose the real digest.
  if (Row->PinSealed) return;
  ModelCopy(Row->PinSalt, Salt, kPinSaltSize);
  // The digest must be made before Pin and PinLength are cleared.
  Sha256Pair(Row->PinSalt, kPinSaltSize, Row->Pin, Row->PinLength, Row->PinDigest);
  ModelZero(Row->Pin, sizeof(Row->Pin));
  Row->PinLength = 0;
  Row->PinSealed = true;
}

}  // namespace sim
