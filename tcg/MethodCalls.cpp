#include "tcg/MethodCalls.h"

#include "records/DriveContext.h"
#include "tcg/Framing.h"
#include "tcg/TokenEncoding.h"

namespace {

constexpr UINT8 kNoColumn = 0xFF;

// Cellblock element names.
constexpr UINT8 kTableName = 0;
constexpr UINT8 kStartRowName = 1;
constexpr UINT8 kEndRowName = 2;
constexpr UINT8 kStartColumnName = 3;
constexpr UINT8 kEndColumnName = 4;

constexpr UINT8 kValuesName = 1;         // Set's Values parameter
constexpr UINT8 kBooleanExprColumn = 3;  // of an ACE
constexpr UINT8 kBooleanOr = 1;

// KeepGlobalRangeKey, a parameter named by an integer.
constexpr UINT8 kKeepGlobalRangeKeyName[] = {0x00, 0x00, 0x06};  // 0x060000, held least significant first

BOOLEAN AllBytesFf(const TcgUid &Uid) {
  for (UINTN I = 0; I < sizeof(Uid.Bytes); I++) {
    if (Uid.Bytes[I] != 0xFF) {
      return FALSE;
    }
  }
  return TRUE;
}

// F2, a tiny-atom name, a tiny-atom value, F3.
[[nodiscard]] EFI_STATUS AppendTinyPair(UINT8 *ComBuffer, UINT64 BufferSize, UINT8 Name, UINT8 Value) {
  const UINT8 Tokens[] = {kTokenStartName, Name, (UINT8)(Value & kTinyAtomMask), kTokenEndName};
  return AppendTokens(ComBuffer, BufferSize, Tokens, sizeof(Tokens));
}

[[nodiscard]] EFI_STATUS AppendCellblock(UINT8 *ComBuffer, UINT64 BufferSize, const GetRequest *Request) {
  EFI_STATUS Status;
  if (!AllBytesFf(Request->Table)) {
    const UINT8 Open[] = {kTokenStartName, kTableName};
    Status = AppendTokens(ComBuffer, BufferSize, Open, sizeof(Open));
    if (EFI_ERROR(Status)) {
      return Status;
    }
    Status = AppendUid(ComBuffer, BufferSize, Request->Table);
    if (EFI_ERROR(Status)) {
      return Status;
    }
    Status = AppendToken(ComBuffer, BufferSize, kTokenEndName);
    if (EFI_ERROR(Status)) {
      return Status;
    }
  }
  if (!AllBytesFf(Request->StartRow)) {
    if (Request->RowIsUid) {
      const UINT8 Open[] = {kTokenStartName, kStartRowName};
      Status = AppendTokens(ComBuffer, BufferSize, Open, sizeof(Open));
      if (EFI_ERROR(Status)) {
        return Status;
      }
      Status = AppendUid(ComBuffer, BufferSize, Request->StartRow);
      if (EFI_ERROR(Status)) {
        return Status;
      }
      Status = AppendToken(ComBuffer, BufferSize, kTokenEndName);
    } else {
      Status = AppendTinyPair(ComBuffer, BufferSize, kStartRowName, Request->StartRow.Bytes[0]);
      if (EFI_ERROR(Status)) {
        return Status;
      }
      Status = AppendTinyPair(ComBuffer, BufferSize, kEndRowName, Request->EndRow);
    }
    if (EFI_ERROR(Status)) {
      return Status;
    }
  }
  if (Request->StartColumn != kNoColumn) {
    Status = AppendTinyPair(ComBuffer, BufferSize, kStartColumnName, Request->StartColumn);
    if (EFI_ERROR(Status)) {
      return Status;
    }
    Status = AppendTinyPair(ComBuffer, BufferSize, kEndColumnName, Request->EndColumn);
    if (EFI_ERROR(Status)) {
      return Status;
    }
  }
  return EFI_SUCCESS;
}

// Each byte as a one-byte atom of the given flag.
[[nodiscard]] EFI_STATUS AppendEachByte(UINT8 *ComBuffer, UINT64 BufferSize, const UINT8 *Bytes, UINT64 Count,
                                        UINT8 IsByteSequence) {
  for (UINT64 I = 0; I < Count; I++) {
    EFI_STATUS Status = AppendAtom(ComBuffer, BufferSize, &Bytes[I], 1, IsByteSequence);
    if (EFI_ERROR(Status)) {
      return Status;
    }
  }
  return EFI_SUCCESS;
}

// The value of one Set column, by kind; EFI_NOT_FOUND for a kind without a
// form.
[[nodiscard]] EFI_STATUS AppendSetValue(UINT8 *ComBuffer, UINT64 BufferSize, const UINT8 *Value, UINT64 ValueLength,
                                        UINT32 Kind) {
  EFI_STATUS Status;
  switch (Kind) {
    case kSetValueReversedBytes:
      return AppendReversedBytes(ComBuffer, BufferSize, Value, ValueLength);
    case kSetValueInteger:
      return AppendAtom(ComBuffer, BufferSize, Value, ValueLength, 0);
    case kSetValueByteList3:
    case kSetValueByteList:
      // An empty value is an empty list.
      Status = AppendToken(ComBuffer, BufferSize, kTokenStartList);
      if (EFI_ERROR(Status)) {
        return Status;
      }
      Status = AppendEachByte(ComBuffer, BufferSize, Value, ValueLength, 0);
      if (EFI_ERROR(Status)) {
        return Status;
      }
      return AppendToken(ComBuffer, BufferSize, kTokenEndList);
    case kSetValueByteSequence4:
    case kSetValueByteSequence5:
      return AppendAtom(ComBuffer, BufferSize, Value, ValueLength, 1);
    case kSetValueNamedPair:
      // The pair is two bytes; a shorter value would be read past its end.
      if (ValueLength < 2) {
        return EFI_INVALID_PARAMETER;
      }
      Status = AppendToken(ComBuffer, BufferSize, kTokenStartName);
      if (EFI_ERROR(Status)) {
        return Status;
      }
      Status = AppendEachByte(ComBuffer, BufferSize, Value, 2, 1);
      if (EFI_ERROR(Status)) {
        return Status;
      }
      return AppendToken(ComBuffer, BufferSize, kTokenEndName);
    default:
      return EFI_NOT_FOUND;
  }
}

}  // namespace

void PrepareColumnGet(GetRequest *Request, UINT8 FirstColumn, UINT8 LastColumn) {
  for (UINTN I = 0; I < sizeof(Request->Table.Bytes); I++) {
    Request->Table.Bytes[I] = 0xFF;
    Request->StartRow.Bytes[I] = 0xFF;
  }
  Request->RowIsUid = 1;
  Request->EndRow = 0xFF;
  Request->StartColumn = FirstColumn;
  Request->EndColumn = LastColumn;
}

EFI_STATUS BuildGet(const DriveContext *Context, UINT8 *ComBuffer, UINT64 BufferSize, const SessionState *Session,
                    TcgUid ObjectUid, const GetRequest *Request) {
  EFI_STATUS Status = BeginMethodCall(Context, Session, ComBuffer, BufferSize, ObjectUid, kGetUid);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  Status = AppendToken(ComBuffer, BufferSize, kTokenStartList);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  Status = AppendCellblock(ComBuffer, BufferSize, Request);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  Status = AppendToken(ComBuffer, BufferSize, kTokenEndList);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  return EndMethodCall(ComBuffer, BufferSize);
}

EFI_STATUS BuildSet(const DriveContext *Context, const SessionState *Session, UINT8 *ComBuffer, UINT64 BufferSize,
                    TcgUid ObjectUid, UINT8 Column, const CHAR8 *ColumnName, const VOID *Value, UINT64 ValueLength,
                    UINT32 Kind, UINT8 BeginCall, UINT8 EndCall) {
  if (Context == nullptr) {
    return EFI_DEVICE_ERROR;
  }
  EFI_STATUS Status;
  if (BeginCall) {
    Status = BeginMethodCall(Context, Session, ComBuffer, BufferSize, ObjectUid, kSetUid);
    if (EFI_ERROR(Status)) {
      return Status;
    }
    const UINT8 Values[] = {kTokenStartName, kValuesName, kTokenStartList};
    Status = AppendTokens(ComBuffer, BufferSize, Values, sizeof(Values));
    if (EFI_ERROR(Status)) {
      return Status;
    }
  }
  Status = AppendToken(ComBuffer, BufferSize, kTokenStartName);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  // Columns below 64 come out as their tiny atom; larger ones as 81 xx.
  Status = AppendAtom(ComBuffer, BufferSize, &Column, 1, 0);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  Status = AppendSetValue(ComBuffer, BufferSize, (const UINT8 *)Value, ValueLength, Kind);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  Status = AppendToken(ComBuffer, BufferSize, kTokenEndName);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  if (!EndCall) {
    return EFI_SUCCESS;
  }
  const UINT8 Close[] = {kTokenEndList, kTokenEndName};
  Status = AppendTokens(ComBuffer, BufferSize, Close, sizeof(Close));
  if (EFI_ERROR(Status)) {
    return Status;
  }
  return EndMethodCall(ComBuffer, BufferSize);
}

EFI_STATUS BuildAceBooleanExprSet(const DriveContext *Context, const SessionState *Session, UINT8 *ComBuffer,
                                  UINT64 BufferSize, TcgUid AceUid, TcgUid FirstAuthority, TcgUid SecondAuthority) {
  EFI_STATUS Status = BeginMethodCall(Context, Session, ComBuffer, BufferSize, AceUid, kSetUid);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  const UINT8 Open[] = {kTokenStartName, kValuesName,        kTokenStartList,
                        kTokenStartName, kBooleanExprColumn, kTokenStartList};
  Status = AppendTokens(ComBuffer, BufferSize, Open, sizeof(Open));
  if (EFI_ERROR(Status)) {
    return Status;
  }
  const TcgUid *Authorities[] = {&FirstAuthority, &SecondAuthority};
  for (const TcgUid *Authority : Authorities) {
    Status = AppendToken(ComBuffer, BufferSize, kTokenStartName);
    if (EFI_ERROR(Status)) {
      return Status;
    }
    Status = AppendHalfUid(ComBuffer, BufferSize, kAuthorityObjectRefHalfUid);
    if (EFI_ERROR(Status)) {
      return Status;
    }
    Status = AppendUid(ComBuffer, BufferSize, *Authority);
    if (EFI_ERROR(Status)) {
      return Status;
    }
    Status = AppendToken(ComBuffer, BufferSize, kTokenEndName);
    if (EFI_ERROR(Status)) {
      return Status;
    }
  }
  Status = AppendToken(ComBuffer, BufferSize, kTokenStartName);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  Status = AppendHalfUid(ComBuffer, BufferSize, kBooleanAceHalfUid);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  // The operator, then the BooleanExpr list, the column, the Values list and
  // Values close; EndMethodCall closes the parameter list.
  const UINT8 Close[] = {kBooleanOr, kTokenEndName, kTokenEndList, kTokenEndName, kTokenEndList, kTokenEndName};
  Status = AppendTokens(ComBuffer, BufferSize, Close, sizeof(Close));
  if (EFI_ERROR(Status)) {
    return Status;
  }
  return EndMethodCall(ComBuffer, BufferSize);
}

EFI_STATUS BuildRevertCall(const DriveContext *Context, const SessionState *Session, UINT8 *ComBuffer,
                           UINT64 BufferSize, TcgUid InvokingUid, TcgUid MethodUid, UINT8 KeepGlobalRangeKey) {
  if (Context == nullptr) {
    return EFI_DEVICE_ERROR;
  }
  EFI_STATUS Status = BeginMethodCall(Context, Session, ComBuffer, BufferSize, InvokingUid, MethodUid);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  // Only Opal 2 and Pyrite 2 know KeepGlobalRangeKey.
  if (UidEqual(MethodUid, kRevertSpUid) &&
      (Context->SscFeatureCode == kFeatureOpalV2 || Context->SscFeatureCode == kFeaturePyriteV2)) {
    Status = AppendToken(ComBuffer, BufferSize, kTokenStartName);
    if (EFI_ERROR(Status)) {
      return Status;
    }
    Status = AppendAtom(ComBuffer, BufferSize, kKeepGlobalRangeKeyName, sizeof(kKeepGlobalRangeKeyName), 0);
    if (EFI_ERROR(Status)) {
      return Status;
    }
    Status = AppendAtom(ComBuffer, BufferSize, &KeepGlobalRangeKey, 1, 0);
    if (EFI_ERROR(Status)) {
      return Status;
    }
    Status = AppendToken(ComBuffer, BufferSize, kTokenEndName);
    if (EFI_ERROR(Status)) {
      return Status;
    }
  }
  return EndMethodCall(ComBuffer, BufferSize);
}
