/*
 * Moves a drive model's state between memory and the UEFI variable named in State, which must be
 * set before either call. LoadDriveState keeps a copy of the bytes the model accepted, and
 * SaveDriveState compares each new image with that copy, so a command that changed nothing costs
 * no variable write.
 */
#include "efi/storage/DriveState.h"

#include "efi/storage/StorageConfig.h"
#include "platform/Firmware.h"
#include "platform/RuntimeServices.h"

namespace {

EFI_RUNTIME_SERVICES *Runtime() { return (EFI_RUNTIME_SERVICES *)gST->RuntimeServices; }

constexpr UINT32 kAttributes = EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS;

BOOLEAN Same(const UINT8 *A, const UINT8 *B, UINTN N) {
  for (UINTN I = 0; I < N; I++) {
    if (A[I] != B[I]) return FALSE;
  }
  return TRUE;
}

// A salt need not be secret, only new each time: the time stamp counter, the
// drive and a running count.
void NewSalt(UINT8 *Salt, UINT8 DriveIndex, UINT32 Count) {
  UINT64 Tsc = __builtin_ia32_rdtsc();
  // Bytes 0 to 7 take the counter, low byte first, and 8 to 11 the running count: 0x0102 gives 02
  // 01 00 00.
  for (UINTN I = 0; I < 8; I++) Salt[I] = (UINT8)(Tsc >> (8 * I));
  for (UINTN I = 0; I < 4; I++) Salt[8 + I] = (UINT8)(Count >> (8 * I));
  Salt[12] = DriveIndex;
  Salt[13] = 'd';
  Salt[14] = 's';
  Salt[15] = 0;
}

}  // namespace

BOOLEAN LoadDriveState(sim::DriveModel *Model, StoredDriveState *State) {
  UINT8 Image[sim::kStateImageSize + 1];
  UINTN Size = sizeof(Image);
  UINT32 Attributes = 0;
  EFI_STATUS Status = Runtime()->GetVariable(State->VariableName, &kSimDriveStateGuid, &Attributes, &Size, Image);
  // A variable with other attributes is ignored even if its content would fit.
  BOOLEAN Restored = !EFI_ERROR(Status) && Attributes == kAttributes &&
                     sim::RestoreModelState(Model, Image, (UINT32)Size);
  if (Restored) {
    CopyBytes(State->Written, Image, sim::kStateImageSize);
    State->HaveWritten = TRUE;
  }
  ZeroMem(Image, sizeof(Image));
  return Restored;
}

EFI_STATUS SaveDriveState(sim::DriveModel *Model, StoredDriveState *State, UINT8 DriveIndex) {
  UINT8 Salt[sim::kPinSaltSize];
  NewSalt(Salt, DriveIndex, State->Seals++);
  sim::SealModelPins(Model, Salt);
  UINT8 Image[sim::kStateImageSize];
  if (!sim::SaveModelState(Model, Image)) {
    return EFI_DEVICE_ERROR;
  }
  if (State->HaveWritten && Same(Image, State->Written, sizeof(Image))) {
    return EFI_SUCCESS;
  }
  EFI_STATUS Status = Runtime()->SetVariable(State->VariableName, &kSimDriveStateGuid, kAttributes, sizeof(Image), Image);
  // After a failed write the old copy stays, so the next save compares against it and tries again.
  if (!EFI_ERROR(Status)) {
    CopyBytes(State->Written, Image, sizeof(Image));
    State->HaveWritten = TRUE;
  }
  return Status;
}
