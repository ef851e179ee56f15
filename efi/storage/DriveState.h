// A simulated drive's lasting state in a non-volatile UEFI variable: read
// once when the drive is created, written again whenever a command changed
// it. PINs are sealed before anything is written, so neither the variable
// nor the model keeps a password in the clear.
//
// The state fails safe. A variable that is damaged, cut short, of another
// version, of the wrong attributes, or missing while the store says it was
// written, is not taken and not overwritten: the drive is left out, so it
// cannot appear unlocked or as a new drive, until the person resets it on
// purpose by writing the word "factory" into the variable (see the README,
// "At the console").
#pragma once

#include "platform/Uefi.h"
#include "sim/drive/DriveModel.h"
#include "sim/drive/StateImage.h"

struct StoredDriveState {
  const CHAR16 *VariableName;
  UINT8 Kind;                           // its bit in the store's record of written states
  UINT8 Written[sim::kStateImageSize];  // what the variable holds
  BOOLEAN HaveWritten;
  UINT32 Seals;  // seals so far: part of each salt
};

enum DriveStateLoad : UINT8 {
  kStateRestored,        // taken back: the drive comes up as after a power cycle
  kStateFirst,           // never written on this store: a factory drive
  kStateResetAsked,      // the person wrote "factory": a factory drive, as asked
  kStateMissing,         // written before, now gone: the drive is left out
  kStateWrongAttributes, // not non-volatile boot-service only: left out, kept
  kStateDamaged,         // not a state that can be trusted: left out, kept
};

// Takes the saved state into the model; the model stays at factory state
// for every result but kStateRestored. Problem receives why a damaged
// image was refused.
DriveStateLoad LoadDriveState(sim::DriveModel *Model, StoredDriveState *State, sim::StateImageProblem *Problem);

// Whether the drive may be created at all after this load.
inline BOOLEAN DriveStateUsable(DriveStateLoad Load) {
  return Load == kStateRestored || Load == kStateFirst || Load == kStateResetAsked;
}

// Seals new PINs and writes the state when it differs from what is stored.
EFI_STATUS SaveDriveState(sim::DriveModel *Model, StoredDriveState *State, UINT8 DriveIndex);
