// A simulated drive's lasting state in a non-volatile UEFI variable: read
// once when the drive is created, written again whenever a command changed
// it. PINs are sealed before anything is written, so neither the variable
// nor the model keeps a password in the clear.
#pragma once

#include "platform/Uefi.h"
#include "sim/drive/DriveModel.h"
#include "sim/drive/StateImage.h"

struct StoredDriveState {
  const CHAR16 *VariableName;
  UINT8 Written[sim::kStateImageSize];  // what the variable holds
  BOOLEAN HaveWritten;
  UINT32 Seals;  // seals so far: part of each salt
};

// Takes the saved state into the model, or leaves it at factory state when
// there is none or it does not fit. TRUE when a state was restored.
BOOLEAN LoadDriveState(sim::DriveModel *Model, StoredDriveState *State);

// Seals new PINs and writes the state when it differs from what is stored.
EFI_STATUS SaveDriveState(sim::DriveModel *Model, StoredDriveState *State, UINT8 DriveIndex);
