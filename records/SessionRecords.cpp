/*
 * Creates the session state and the ComBuffer on demand, with a null check for each, so repeated
 * calls keep what already exists.
 */
#include "records/SessionRecords.h"

#include "platform/Firmware.h"

SessionState *gSessionState;
UINT8 *gComBuffer;
UINTN gComBufferSize;

EFI_STATUS EnsureSessionRecords() {
  EFI_STATUS Status;
  if (gSessionState == nullptr) {
    VOID *Buffer;
    Status = AllocateBootPool(sizeof(SessionState), &Buffer);
    if (EFI_ERROR(Status)) {
      return Status;
    }
    gSessionState = (SessionState *)Buffer;
    ZeroMem(gSessionState, sizeof(SessionState));
  }
  // If this allocation fails, the session state stays in place and the next call retries just the
  // buffer.
  if (gComBuffer == nullptr) {
    VOID *Buffer;
    Status = AllocateBootPool(kComBufferSize, &Buffer);
    if (EFI_ERROR(Status)) {
      return Status;
    }
    gComBuffer = (UINT8 *)Buffer;
    gComBufferSize = kComBufferSize;
    ZeroMem(gComBuffer, kComBufferSize);
  }
  return EFI_SUCCESS;
}

void ForgetSessionRecords() {
  gSessionState = nullptr;
  gComBuffer = nullptr;
  gComBufferSize = 0;
}
