#include "drive/StateQueries.h"

#include "comm/ResponseDecoding.h"
#include "comm/SessionExchange.h"
#include "platform/AsciiString.h"
#include "platform/Firmware.h"
#include "records/SessionRecords.h"
#include "tcg/Columns.h"

namespace {

constexpr UINT8 kNoMechanism = 0xFF;
constexpr UINT8 kLastMechanism = 5;
constexpr INT32 kNoEstimate = -1;

// Get of one column of Object inside the open session, answer received and
// the column's value copied to Value (Capacity bytes at most).
EFI_STATUS GetOneColumn(DriveContext *Context, TcgUid Object, UINT8 Column, VOID *Value, UINT32 Capacity) {
  GetRequest Request;
  EFI_STATUS Status = GetColumn(Context, Object, Column, &Request);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  UINT32 Size = Capacity;
  return ExtractGetValue(Context, gComBuffer, gComBufferSize, &Request, &Size, Value);
}

}  // namespace

EFI_STATUS OpenLockingSpSession(DriveContext *Context, const CHAR8 *Credential, PasswordAuthority Authority) {
  if (Credential == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  return StartAuthenticatedSession(Context, kLockingSpUid, Authority == kAdmin1Password ? kAdmin1Uid : kUser1Uid,
                                   (const UINT8 *)Credential, AsciiLength(Credential));
}

EFI_STATUS QueryUser1Enabled(DriveContext *Context, const CHAR8 *Admin1Credential, UINT8 *Enabled) {
  *Enabled = 0;
  EFI_STATUS Status = OpenLockingSpSession(Context, Admin1Credential, kAdmin1Password);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  UINT8 Value = 0;
  Status = GetOneColumn(Context, kUser1Uid, kAuthorityEnabledColumn, &Value, sizeof(Value));
  if (!EFI_ERROR(Status) && Value != 0) {
    *Enabled = 1;
  }
  (void)EndSession(Context, gSessionState, gComBuffer, gComBufferSize);  // the query's own result is what counts
  return Status;
}

EFI_STATUS ReadActiveDataRemovalMechanism(DriveContext *Context, UINT8 *Mechanism) {
  EFI_STATUS Status = StartAuthenticatedSession(Context, kAdminSpUid, kAnybodyUid, nullptr, 0);
  if (!EFI_ERROR(Status)) {
    ZeroMem(gComBuffer, gComBufferSize);
    // Read into a local: the caller's byte keeps its value on failure.
    UINT8 Value = 0;
    Status = GetOneColumn(Context, kDataRemovalMechanismUid, kActiveDataRemovalMechanismColumn, &Value,
                          sizeof(Value));
    if (!EFI_ERROR(Status)) {
      *Mechanism = Value;
    }
  }
  // Also after a failed open, where it only clears the SessionState.
  (void)EndSession(Context, gSessionState, gComBuffer, gComBufferSize);  // the read's own result is what counts
  return Status;
}

INT32 EstimateEraseSeconds(DriveContext *Context) {
  UINT8 Mechanism = kNoMechanism;
  EFI_STATUS Status = ReadActiveDataRemovalMechanism(Context, &Mechanism);
  if (EFI_ERROR(Status) || Mechanism == kNoMechanism || Mechanism > kLastMechanism) {
    return kNoEstimate;
  }
  INT32 Time = Context->DataRemovalTime[Mechanism];
  if (Time == 0) {
    return kNoEstimate;
  }
  // Bit n of the format: mechanism n counts in 2-minute units, else 2-second.
  return (Context->DataRemovalTimeFormat & (1u << Mechanism)) != 0 ? Time * 120 : Time * 2;
}
