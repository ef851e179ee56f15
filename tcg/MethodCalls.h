// SP method calls inside a session: Get, Set, the ACE BooleanExpr Set,
// Authenticate, Revert and RevertSP; an Enterprise drive gets its forms.
#pragma once

#include "platform/Uefi.h"
#include "records/SessionRecords.h"
#include "records/Uids.h"

struct DriveContext;

constexpr UINTN kGetRequestNameSize = 33;

// One Get cellblock. Callers zero the record, then set what they need.
struct GetRequest {
  TcgUid Table;       // all 0xFF: no Table element
  UINT8 RowIsUid;     // nonzero: StartRow is a row UID, no endRow
  TcgUid StartRow;    // all 0xFF: no row elements
  UINT8 EndRow;
  UINT8 StartColumn;  // 0xFF: no column elements
  UINT8 EndColumn;
  CHAR8 StartRowName[kGetRequestNameSize];
  CHAR8 EndRowName[kGetRequestNameSize];
  CHAR8 StartColumnName[kGetRequestNameSize];
  CHAR8 EndColumnName[kGetRequestNameSize];
};
static_assert(sizeof(GetRequest) == 152, "callers clear the whole 152-byte record");
static_assert(offsetof(GetRequest, StartRow) == 9 && offsetof(GetRequest, StartColumn) == 18,
              "GetRequest fields are packed bytes");

// How BuildSet writes a value.
enum SetValueKind : UINT32 {
  kSetValueReversedBytes = 0,  // credentials
  kSetValueInteger = 1,        // unsigned integer of the value's bytes
  kSetValueByteList3 = 3,      // F0, each byte as an integer, F1
  kSetValueByteSequence4 = 4,
  kSetValueByteSequence5 = 5,
  kSetValueNamedPair = 6,      // F2, byte 0, byte 1 as one-byte sequences, F3
  kSetValueByteList = 8,       // LockOnReset
};

// A cellblock that reads columns First..Last of the invoking object.
void PrepareColumnGet(GetRequest *Request, UINT8 FirstColumn, UINT8 LastColumn);
// The names of the first and last column, as an Enterprise drive reads them
// (each field zeroed first, the text cut to 32 characters).
void NameColumns(GetRequest *Request, const CHAR8 *FirstName, const CHAR8 *LastName);

[[nodiscard]] EFI_STATUS BuildGet(const DriveContext *Context, UINT8 *ComBuffer, UINT64 BufferSize,
                                  const SessionState *Session, TcgUid ObjectUid, const GetRequest *Request);
// One value of a Set call: the column, by number (an Enterprise drive knows
// it by ColumnName), and the Length bytes at Value, written as Kind says.
struct SetValue {
  UINT8 Column;
  const CHAR8 *ColumnName;
  const VOID *Value;
  UINT64 Length;
  UINT32 Kind;  // a SetValueKind
};

// One Set call on Object holding Count values, in their order. Before
// anything is written: EFI_DEVICE_ERROR without a context, and
// EFI_INVALID_PARAMETER without a value, or on an Enterprise drive for a
// value without its ColumnName. Then the first failure of the writing, the
// call left unfinished: EFI_BUFFER_TOO_SMALL when a token does not fit,
// EFI_NOT_FOUND for an unsupported kind (after its F2 and column). An
// Enterprise drive gets its own form: an empty Where, the values as one row.
[[nodiscard]] EFI_STATUS BuildSet(const DriveContext *Context, const SessionState *Session, UINT8 *ComBuffer,
                                  UINT64 BufferSize, TcgUid Object, const SetValue *Values, UINTN Count);
[[nodiscard]] EFI_STATUS BuildAceBooleanExprSet(const DriveContext *Context, const SessionState *Session,
                                                UINT8 *ComBuffer, UINT64 BufferSize, TcgUid AceUid,
                                                TcgUid FirstAuthority, TcgUid SecondAuthority);
// Authenticate on ThisSP: Authority proves itself with Challenge, which goes
// out byte-reversed like every credential.
[[nodiscard]] EFI_STATUS BuildAuthenticate(const DriveContext *Context, const SessionState *Session,
                                           UINT8 *ComBuffer, UINT64 BufferSize, TcgUid MethodUid, TcgUid Authority,
                                           const UINT8 *Challenge, UINT8 ChallengeLength);
[[nodiscard]] EFI_STATUS BuildRevertCall(const DriveContext *Context, const SessionState *Session,
                                         UINT8 *ComBuffer, UINT64 BufferSize, TcgUid InvokingUid,
                                         TcgUid MethodUid, UINT8 KeepGlobalRangeKey);
