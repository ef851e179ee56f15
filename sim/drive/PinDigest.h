// How the drive model holds a C_PIN value: either the bytes as set, or,
// once sealed, only a salted SHA-256 digest of them, which is what a drive
// keeps in its own non-volatile store. Authentication compares digests.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "sim/drive/DriveModel.h"

namespace sim {

constexpr uint32_t kSha256Size = 32;

// SHA-256 of the concatenation A || B.
void Sha256Pair(const uint8_t *A, size_t ALength, const uint8_t *B, size_t BLength, uint8_t Digest[kSha256Size]);

// Sets a row's PIN in the clear (a C_PIN Set or a factory value).
void StorePin(AuthorityRow *Row, const uint8_t *Pin, uint32_t Length);
// Copies the PIN of one row into another, sealed or not.
void CopyPin(AuthorityRow *To, const AuthorityRow &From);
// Whether the presented bytes are the row's PIN.
bool PinMatches(const AuthorityRow &Row, const uint8_t *Pin, uint32_t Length);
// Replaces a clear PIN by the digest of Salt || PIN and wipes the bytes.
// A sealed row is left as it is.
void SealPin(AuthorityRow *Row, const uint8_t Salt[kPinSaltSize]);

}  // namespace sim
