/*
 * Wraps the exchanges that the drive operations have in common, all on the one global session and
 * com buffer. A caller opens a session, runs its Sets one at a time, each answered before the
 * next, and passes the resulting status through EndSessionWith, so the session is closed on
 * success and failure alike.
 */
#include "ops/SessionSteps.h"

#include "comm/SessionExchange.h"
#include "platform/AsciiString.h"
#include "records/SessionRecords.h"
#include "tcg/Columns.h"
#include "tcg/MethodCalls.h"

EFI_STATUS OpenPasswordSession(DriveContext *Context, TcgUid Sp, TcgUid Authority, const CHAR8 *Password) {
  if (Password == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  return StartAuthenticatedSession(Context, Sp, Authority, (const UINT8 *)Password, AsciiLength(Password));
}

EFI_STATUS SetColumn(DriveContext *Context, TcgUid Object, UINT8 Column, const VOID *Value, UINT64 Length,
                     UINT32 Kind) {
  EFI_STATUS Status = SendSet(Context, gSessionState, Object, Column, nullptr, Value, Length, Kind);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  return ReceiveAnswer(Context);
}

EFI_STATUS SetPinColumn(DriveContext *Context, TcgUid CPinObject, const CHAR8 *Pin) {
  // Pin must not be null, as its length is taken unchecked; the NUL is not sent.
  return SetColumn(Context, CPinObject, kPinColumn, Pin, AsciiLength(Pin), kSetValueReversedBytes);
}

EFI_STATUS SetByteColumn(DriveContext *Context, TcgUid Object, UINT8 Column, UINT8 Value) {
  return SetColumn(Context, Object, Column, &Value, sizeof(Value), kSetValueInteger);
}

EFI_STATUS EndSessionWith(DriveContext *Context, EFI_STATUS Result) {
  (void)EndSession(Context, gSessionState, gComBuffer, gComBufferSize);  // the session's work decides
  return Result;
}
