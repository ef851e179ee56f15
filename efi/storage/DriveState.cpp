#include "efi/storage/DriveState.h"

#include "efi/storage/StorageConfig.h"
#include "platform/Firmware.h"
#include "platform/RuntimeServices.h"

namespace {

EFI_RUNTIME_SERVICES *Runtime() { return (EFI_RUNTIME_SERVICES *)gST->RuntimeServices; }

constexpr UINT32 kAttributes = EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS;
// One bit per drive kind whose state variable was ever written on this
// store: a state variable that is gone while its bit is set was lost, not
// never made.
constexpr const CHAR16 *kWrittenName = u"SimDriveWritten";
constexpr UINT8 kResetWord[] = {'f', 'a', 'c', 't', 'o', 'r', 'y'};

BOOLEAN Same(const UINT8 *A, const UINT8 *B, UINTN N) {
  for (UINTN I = 0; I < N; I++) {
    if (A[I] != B[I]) return FALSE;
  }
  return TRUE;
}

UINT8 WrittenKinds() {
  UINT8 Bits = 0;
  UINTN Size = sizeof(Bits);
  UINT32 Attributes = 0;
  if (EFI_ERROR(Runtime()->GetVariable(kWrittenName, &kSimDriveStateGuid, &Attributes, &Size, &Bits)) || Size != 1) {
    return 0;
  }
  return Bits;
}

void RecordWritten(UINT8 Kind) {
  UINT8 Bits = WrittenKinds();
  UINT8 Bit = (UINT8)(1u << (Kind & 7));
  if ((Bits & Bit) != 0) return;
  Bits |= Bit;
  (void)Runtime()->SetVariable(kWrittenName, &kSimDriveStateGuid, kAttributes, 1, &Bits);
}

// "factory", as the shell's setvar writes it, with or without a NUL.
BOOLEAN IsResetWord(const UINT8 *Data, UINTN Size) {
  if (Size != sizeof(kResetWord) && !(Size == sizeof(kResetWord) + 1 && Data[sizeof(kResetWord)] == 0)) {
    return FALSE;
  }
  return Same(Data, kResetWord, sizeof(kResetWord));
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

DriveStateLoad LoadDriveState(sim::DriveModel *Model, StoredDriveState *State, sim::StateImageProblem *Problem) {
  *Problem = sim::StateImageProblem::kNone;
  UINT8 Image[sim::kStateImageSize + 1];
  UINTN Size = sizeof(Image);
  UINT32 Attributes = 0;
  EFI_STATUS Status = Runtime()->GetVariable(State->VariableName, &kSimDriveStateGuid, &Attributes, &Size, Image);
  DriveStateLoad Load;
  if (Status == EFI_NOT_FOUND) {
    Load = (WrittenKinds() & (1u << (State->Kind & 7))) != 0 ? kStateMissing : kStateFirst;
  } else if (Status == EFI_BUFFER_TOO_SMALL) {
    *Problem = sim::StateImageProblem::kSize;
    Load = kStateDamaged;
  } else if (EFI_ERROR(Status)) {
    Load = kStateDamaged;  // unreadable: as little to be trusted as damaged
  } else if (Attributes != kAttributes) {
    Load = kStateWrongAttributes;
  } else if (IsResetWord(Image, Size)) {
    Load = kStateResetAsked;
  } else {
    *Problem = sim::RestoreModelStateChecked(Model, Image, (UINT32)Size);
    Load = *Problem == sim::StateImageProblem::kNone ? kStateRestored : kStateDamaged;
  }
  if (Load == kStateRestored) {
    CopyBytes(State->Written, Image, sim::kStateImageSize);
    State->HaveWritten = TRUE;
  }
  ZeroMem(Image, sizeof(Image));
  return Load;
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
  if (!EFI_ERROR(Status)) {
    CopyBytes(State->Written, Image, sizeof(Image));
    State->HaveWritten = TRUE;
    RecordWritten(State->Kind);
  }
  return Status;
}
