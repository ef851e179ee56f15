#include "ops/SessionSteps.h"

#include "comm/SessionExchange.h"
#include "comm/Transport.h"
#include "platform/Firmware.h"
#include "records/DriverState.h"
#include "records/SessionRecords.h"
#include "tcg/Columns.h"
#include "tcg/MethodCalls.h"

EFI_STATUS OpenPasswordSession(DriveContext *Context, TcgUid Sp, TcgUid Authority, const Credential &Password) {
  return StartAuthenticatedSession(Context, Sp, Authority, Password.Bytes, Password.Length);
}

EFI_STATUS OpenAuthenticatedPasswordSession(DriveContext *Context, TcgUid Sp, TcgUid Authority,
                                            const Credential &Password) {
  return OpenAuthenticatedSession(Context, Sp, Authority, Password.Bytes, Password.Length);
}

EFI_STATUS SetColumn(DriveContext *Context, TcgUid Object, UINT8 Column, const CHAR8 *ColumnName, const VOID *Value,
                     UINT64 Length, UINT32 Kind) {
  EFI_STATUS Status = SendSet(Context, gDriver.Session, Object, Column, ColumnName, Value, Length, Kind);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  return ReceiveAnswer(Context);
}

EFI_STATUS SetPinColumn(DriveContext *Context, TcgUid CPinObject, const Credential &Pin) {
  return SetColumn(Context, CPinObject, kPinColumn, kPinColumnName, Pin.Bytes, Pin.Length, kSetValueReversedBytes);
}

EFI_STATUS SetByteColumn(DriveContext *Context, TcgUid Object, UINT8 Column, const CHAR8 *ColumnName, UINT8 Value) {
  return SetColumn(Context, Object, Column, ColumnName, &Value, sizeof(Value), kSetValueInteger);
}
