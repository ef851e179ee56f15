// What a drive keeps across a power cycle, as a flat byte image: the PINs
// (sealed, never in the clear), the Locking SP's life cycle, the global
// range's lock and lock-on-reset state, the lock ACEs and the MSID. A
// storage driver stores the image and hands it back after a reset.
#pragma once

#include <stdint.h>

#include "sim/drive/DriveModel.h"

namespace sim {

constexpr uint32_t kStateImageRowSize = 2 + kPinSaltSize + 32;
constexpr uint32_t kStateImageSize = 8 + kMaxPinLength + kAuthorityCount * kStateImageRowSize + 8 + kMaxLockOnReset +
                                     2 * (1 + 2 * kMaxExpr);

// Seals every PIN still held in the clear; the salt of each row is Salt with
// the row's slot folded into its last byte.
void SealModelPins(DriveModel *M, const uint8_t Salt[kPinSaltSize]);

// Writes the image into Out (kStateImageSize bytes). FALSE, with Out wiped,
// while a PIN is in the clear: seal first.
bool SaveModelState(const DriveModel *M, uint8_t Out[kStateImageSize]);

// Takes the state back from an image saved for a drive of the same SSC.
// FALSE, and the model unchanged, for an image that does not fit.
bool RestoreModelState(DriveModel *M, const uint8_t *Image, uint32_t Length);

}  // namespace sim
