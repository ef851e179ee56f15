#include "drive/BringUp.h"

#include "comm/ResponseDecoding.h"
#include "comm/SessionExchange.h"
#include "comm/Transport.h"
#include "drive/Discovery.h"
#include "platform/Firmware.h"
#include "records/DriverState.h"
#include "records/SessionRecords.h"
#include "tcg/Columns.h"
#include "tcg/SessionManagerCalls.h"

namespace {

// StartAuthenticatedSession leaves HostSigningAuthority unset for an all-zero UID.
constexpr TcgUid kNoAuthority = {};

// Everything bring-up does once the context exists; the caller releases the
// context when this fails.
EFI_STATUS PrepareContext(DriveContext *Context, StorageDeviceRecord *Record, UINT32 Kind) {
  if (!IsValidDeviceKind(Kind)) {
    return EFI_UNSUPPORTED;
  }
  Context->Interface = RecordSecurityInterface(Record, Kind);
  Context->MediaId = RecordMediaId(Record, Kind);
  if (Context->Interface == nullptr) {
    return EFI_UNSUPPORTED;
  }
  EFI_STATUS Status = RunLevel0Discovery(Context);
  if (EFI_ERROR(Status) || Context->SscFeatureCode == 0) {
    return EFI_UNSUPPORTED;
  }
  Status = EnsureSessionRecords();
  if (EFI_ERROR(Status)) {
    return Status;
  }
  ZeroMem(gDriver.Session, sizeof(SessionState));
  Status = ExchangeProperties(Context);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  return ReadMsid(Context, &Context->MsidLength, &Context->Msid);
}

void ReverseBytes(UINT8 *Bytes, UINT32 Length) {
  // High is exclusive, so Length 0 needs no special case. Length 3 swaps bytes 0 and 2, then stops
  // at Low 1, High 2 with the middle byte in place.
  for (UINT32 Low = 0, High = Length; Low + 1 < High; Low++, High--) {
    UINT8 Byte = Bytes[Low];
    Bytes[Low] = Bytes[High - 1];
    Bytes[High - 1] = Byte;
  }
}

// The MSID PIN, read inside the open session into a buffer of its own.
EFI_STATUS FetchMsidPin(DriveContext *Context, UINT32 *MsidLength, UINT8 **Msid) {
  ClearComBuffer();
  GetRequest Request;
  EFI_STATUS Status = GetColumn(Context, kCPinMsidUid, kPinColumn, kPinColumnName, &Request);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  VOID *Buffer;
  Status = AllocateBootPool(kMsidBufferSize, &Buffer);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  ZeroMem(Buffer, kMsidBufferSize);
  UINT32 Length = kMsidBufferSize;
  Status = ExtractGetValue(Context, gDriver.ComBuffer, gDriver.ComBufferSize, &Request, &Length, Buffer);
  if (EFI_ERROR(Status)) {
    WipeAndFreePool(Buffer, kMsidBufferSize);
    return Status;
  }
  // Stored reversed: the encoders reverse every credential on the way out,
  // so the drive gets its MSID back in its own order.
  ReverseBytes((UINT8 *)Buffer, Length);
  *Msid = (UINT8 *)Buffer;
  *MsidLength = Length;
  return EFI_SUCCESS;
}

}  // namespace

// Out of line: its frame is an attach's alone, not under every later call.
__attribute__((noinline)) EFI_STATUS BringUpDrive(StorageDeviceRecord *Record, UINT32 Kind) {
  VOID *Memory;
  EFI_STATUS Status = AllocateBootPool(sizeof(DriveContext), &Memory);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  DriveContext *Context = (DriveContext *)Memory;
  ZeroMem(Context, sizeof(DriveContext));
  Status = PrepareContext(Context, Record, Kind);
  if (EFI_ERROR(Status)) {
    FreeDriveContext(Context);
    return Status;
  }
  *RecordContextSlot(Record, Kind) = Context;
  return EFI_SUCCESS;
}

EFI_STATUS ExchangeProperties(DriveContext *Context) {
  EFI_STATUS Status = SendBuiltCall(Context, BuildParameterlessCall(Context, gDriver.Session, gDriver.ComBuffer,
                                                                    gDriver.ComBufferSize, kSmUid, kPropertiesUid));
  if (EFI_ERROR(Status)) {
    return Status;
  }
  Context->MaxComPacketSize = kDefaultMaxComPacketSize;
  return FindTperProperty(gDriver.ComBuffer, gDriver.ComBufferSize, "MaxComPacketSize", &Context->MaxComPacketSize);
}

EFI_STATUS ReadMsid(DriveContext *Context, UINT32 *MsidLength, UINT8 **Msid) {
  // An anonymous session: the Anybody authority may read C_PIN_MSID.
  EFI_STATUS Status = StartAuthenticatedSession(Context, kAdminSpUid, kNoAuthority, nullptr, 0);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  return EndSessionWith(Context, FetchMsidPin(Context, MsidLength, Msid));  // the read's own result is what counts
}

void FreeDriveContext(DriveContext *Context) {
  if (Context == nullptr) {
    return;
  }
  // Msid goes first because its pointer lives in the context wiped next. The size is that of the
  // allocation, not MsidLength.
  WipeAndFreePool(Context->Msid, kMsidBufferSize);
  WipeAndFreePool(Context, sizeof(DriveContext));
}
