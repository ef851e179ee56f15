// SP method calls inside a session: Get, Set, the ACE BooleanExpr Set,
// Revert and RevertSP.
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

[[nodiscard]] EFI_STATUS BuildGet(const DriveContext *Context, UINT8 *ComBuffer, UINT64 BufferSize,
                                  const SessionState *Session, TcgUid ObjectUid, const GetRequest *Request);
// Whether a BuildSet value opens the call, and whether it closes it; a call
// left open takes a further value.
enum SetCallStart : UINT8 {
  kSetContinuesCall = 0,
  kSetOpensCall = 1,
};
enum SetCallEnd : UINT8 {
  kSetLeavesCallOpen = 0,
  kSetClosesCall = 1,
};

// One named value of a Set call. EFI_DEVICE_ERROR without a context,
// EFI_NOT_FOUND for an unsupported kind, EFI_BUFFER_TOO_SMALL when a token
// does not fit.
[[nodiscard]] EFI_STATUS BuildSet(const DriveContext *Context, const SessionState *Session, UINT8 *ComBuffer,
                                  UINT64 BufferSize, TcgUid ObjectUid, UINT8 Column, const CHAR8 *ColumnName,
                                  const VOID *Value, UINT64 ValueLength, UINT32 Kind, SetCallStart Start,
                                  SetCallEnd End);
[[nodiscard]] EFI_STATUS BuildAceBooleanExprSet(const DriveContext *Context, const SessionState *Session,
                                                UINT8 *ComBuffer, UINT64 BufferSize, TcgUid AceUid,
                                                TcgUid FirstAuthority, TcgUid SecondAuthority);
[[nodiscard]] EFI_STATUS BuildRevertCall(const DriveContext *Context, const SessionState *Session,
                                         UINT8 *ComBuffer, UINT64 BufferSize, TcgUid InvokingUid,
                                         TcgUid MethodUid, UINT8 KeepGlobalRangeKey);
