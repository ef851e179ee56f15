#include "records/SessionRecords.h"

#include "platform/Firmware.h"
#include "records/DriverState.h"

EFI_STATUS EnsureSessionRecords() {
  EFI_STATUS Status;
  if (gDriver.Session == nullptr) {
    VOID *Buffer;
    Status = AllocateBootPool(sizeof(SessionState), &Buffer);
    if (EFI_ERROR(Status)) {
      return Status;
    }
    gDriver.Session = (SessionState *)Buffer;
    ZeroMem(gDriver.Session, sizeof(SessionState));
  }
  if (gDriver.ComBuffer == nullptr) {
    VOID *Buffer;
    Status = AllocateBootPool(kComBufferSize, &Buffer);
    if (EFI_ERROR(Status)) {
      return Status;
    }
    gDriver.ComBuffer = (UINT8 *)Buffer;
    gDriver.ComBufferSize = kComBufferSize;
    ZeroMem(gDriver.ComBuffer, kComBufferSize);
  }
  return EFI_SUCCESS;
}
