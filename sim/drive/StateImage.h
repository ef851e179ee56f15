// What a drive keeps across a power cycle, as a flat byte image: the PINs
// (sealed, never in the clear), the Locking SP's life cycle, the global
// range's lock and lock-on-reset state, the lock ACEs and the MSID, closed
// by a SHA-256 digest of everything before it, so that a damaged image is
// told from a good one. A storage driver stores the image and hands it back
// after a reset.
#pragma once

#include <stdint.h>

#include "sim/drive/DriveModel.h"

namespace sim {

constexpr uint32_t kStateImageRowSize = 2 + kPinSaltSize + 32;
constexpr uint32_t kStateImageDigestSize = 32;
constexpr uint32_t kStateImageSize = 8 + kMaxPinLength + kAuthorityCount * kStateImageRowSize + 8 + kMaxLockOnReset +
                                     2 * (1 + 2 * kMaxExpr) + kStateImageDigestSize;

// Why an image is not taken back.
enum class StateImageProblem : uint8_t {
  kNone,
  kSize,     // not kStateImageSize bytes: cut short or grown
  kMagic,    // not a drive state image at all
  kVersion,  // written by another version of the model
  kDigest,   // the bytes do not match their digest: damaged
  kSsc,      // saved for a drive of another SSC
  kContent,  // digest intact, but a field out of range
};
const char *StateImageProblemText(StateImageProblem Problem);

// Seals every PIN still held in the clear; the salt of each row is Salt with
// the row's slot folded into its last byte.
void SealModelPins(DriveModel *M, const uint8_t Salt[kPinSaltSize]);

// Writes the image into Out (kStateImageSize bytes). FALSE, with Out wiped,
// while a PIN is in the clear: seal first.
bool SaveModelState(const DriveModel *M, uint8_t Out[kStateImageSize]);

// Takes the state back from an image saved for a drive of the same SSC.
// FALSE, and the model unchanged, for an image that does not fit.
bool RestoreModelState(DriveModel *M, const uint8_t *Image, uint32_t Length);
// The same, saying why an image was not taken.
StateImageProblem RestoreModelStateChecked(DriveModel *M, const uint8_t *Image, uint32_t Length);

// Writes the digest of a full image after its fields were changed in place.
void SealStateImage(uint8_t Image[kStateImageSize]);

}  // namespace sim
