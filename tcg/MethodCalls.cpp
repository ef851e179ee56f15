#include "tcg/MethodCalls.h"

#include "platform/AsciiString.h"
#include "platform/Firmware.h"
#include "records/DriveContext.h"
#include "tcg/Columns.h"
#include "tcg/Framing.h"
#include "tcg/TokenEncoding.h"

namespace {

// Marks the column range as absent in a GetRequest, so a real column 0xFF cannot be asked for.
constexpr UINT8 kNoColumn = 0xFF;

constexpr UINT8 kValuesName = 1;         // Set's Values parameter
constexpr UINT8 kAuthenticateProofName = 0;
// Sent after both authorities, because the expression is written in postfix order: first operand,
// second operand, operator.
constexpr UINT8 kBooleanOr = 1;

// KeepGlobalRangeKey, a parameter named by an integer.
constexpr UINT8 kKeepGlobalRangeKeyName[] = {0x00, 0x00, 0x06};  // 0x060000, held least significant first

BOOLEAN IsEnterprise(const DriveContext *Context) {
  return Context != nullptr && Context->SscFeatureCode == kFeatureEnterprise;
}

// An Enterprise drive keeps the earlier Core method UIDs.
TcgUid GetUidFor(const DriveContext *Context) { return IsEnterprise(Context) ? kEnterpriseGetUid : kGetUid; }
TcgUid SetUidFor(const DriveContext *Context) { return IsEnterprise(Context) ? kEnterpriseSetUid : kSetUid; }

// Our own names, none longer than a GetRequest name field.
void AppendCString(MessageWriter *Writer, const CHAR8 *Text) {
  AppendText(Writer, Text, AsciiLengthBounded(Text, kGetRequestNameSize));
}

// Absence is marked by 0xFF bytes, not zeros. A UID left zeroed in the record counts as present
// and is sent.
BOOLEAN AllBytesFf(const TcgUid &Uid) {
  for (UINTN I = 0; I < sizeof(Uid.Bytes); I++) {
    if (Uid.Bytes[I] != 0xFF) {
      return FALSE;
    }
  }
  return TRUE;
}

// Cellblock elements, named by their number, or on an Enterprise drive by
// their text.
enum CellblockElement : UINT8 {
  kTableElement = 0,
  kStartRowElement = 1,
  kEndRowElement = 2,
  kStartColumnElement = 3,
  kEndColumnElement = 4,
};
const CHAR8 *const kCellblockElementText[] = {"Table", "startRow", "endRow", "startColumn", "endColumn"};

void OpenElement(MessageWriter *Writer, BOOLEAN Enterprise, CellblockElement Element) {
  AppendToken(Writer, kTokenStartName);
  if (Enterprise) {
    AppendCString(Writer, kCellblockElementText[Element]);
  } else {
    AppendToken(Writer, Element);
  }
}

// F2, the element's name, the UID, F3.
void AppendUidElement(MessageWriter *Writer, BOOLEAN Enterprise, CellblockElement Element, const TcgUid &Uid) {
  OpenElement(Writer, Enterprise, Element);
  AppendUid(Writer, Uid);
  AppendToken(Writer, kTokenEndName);
}

// F2, the element's name, the row or column: its number as a tiny atom, or
// on an Enterprise drive its name (the GetRequest's text, read no further
// than its field), F3.
void AppendIndexElement(MessageWriter *Writer, BOOLEAN Enterprise, CellblockElement Element, UINT8 Number,
                        const CHAR8 *Name) {
  OpenElement(Writer, Enterprise, Element);
  if (Enterprise) {
    AppendText(Writer, Name, AsciiLengthBounded(Name, kGetRequestNameSize));
  } else {
    AppendToken(Writer, (UINT8)(Number & kTinyAtomMask));
  }
  AppendToken(Writer, kTokenEndName);
}

// The elements the request holds, in their order: the table, the rows (by
// UID, or first and last), the first and last column.
void AppendCellblock(MessageWriter *Writer, BOOLEAN Enterprise, const GetRequest *Request) {
  if (!AllBytesFf(Request->Table)) {
    AppendUidElement(Writer, Enterprise, kTableElement, Request->Table);
  }
  if (!AllBytesFf(Request->StartRow)) {
    if (Request->RowIsUid) {
      AppendUidElement(Writer, Enterprise, kStartRowElement, Request->StartRow);
    } else {
      AppendIndexElement(Writer, Enterprise, kStartRowElement, Request->StartRow.Bytes[0], Request->StartRowName);
      AppendIndexElement(Writer, Enterprise, kEndRowElement, Request->EndRow, Request->EndRowName);
    }
  }
  if (Request->StartColumn != kNoColumn) {
    AppendIndexElement(Writer, Enterprise, kStartColumnElement, Request->StartColumn, Request->StartColumnName);
    AppendIndexElement(Writer, Enterprise, kEndColumnElement, Request->EndColumn, Request->EndColumnName);
  }
}

// Each byte as a one-byte atom of the given kind.
void AppendEachByte(MessageWriter *Writer, const UINT8 *Bytes, UINT64 Count, AtomKind Kind) {
  // As integers, 03 stays the single byte 03 and 80 becomes 81 80; as byte sequences, 03 becomes
  // A1 03.
  for (UINT64 I = 0; I < Count; I++) {
    AppendAtom(Writer, &Bytes[I], 1, Kind);
  }
}

// The value of one Set column, by kind; EFI_NOT_FOUND for a kind without a
// form.
void AppendSetValue(MessageWriter *Writer, const UINT8 *Value, UINT64 ValueLength, UINT32 Kind) {
  // Kind is a plain number here, so values outside the enum, such as 2 or 7, can arrive and end in
  // the default case.
  switch (Kind) {
    case kSetValueReversedBytes:
      AppendReversedBytes(Writer, Value, ValueLength);
      return;
    case kSetValueInteger:
      AppendAtom(Writer, Value, ValueLength, kIntegerAtom);
      return;
    case kSetValueByteList3:
    case kSetValueByteList:
      // An empty value is an empty list.
      AppendToken(Writer, kTokenStartList);
      // Two bytes 00 03 give the list F0 00 03 F1.
      AppendEachByte(Writer, Value, ValueLength, kIntegerAtom);
      AppendToken(Writer, kTokenEndList);
      return;
    case kSetValueByteSequence4:
    case kSetValueByteSequence5:
      AppendAtom(Writer, Value, ValueLength, kByteSequenceAtom);
      return;
    case kSetValueNamedPair:
      // The pair is two bytes; a shorter value would be read past its end.
      if (ValueLength < 2) {
        WriterFail(Writer, EFI_INVALID_PARAMETER);
        return;
      }
      AppendToken(Writer, kTokenStartName);
      // Bytes after the second are ignored.
      AppendEachByte(Writer, Value, 2, kByteSequenceAtom);
      AppendToken(Writer, kTokenEndName);
      return;
    default:
      // The column's opening tokens are already in the buffer by now. The recorded failure stops
      // the later appends and the length conversion, so the partial call is returned as an error.
      WriterFail(Writer, EFI_NOT_FOUND);
      return;
  }
}

}  // namespace

void PrepareColumnGet(GetRequest *Request, UINT8 FirstColumn, UINT8 LastColumn) {
  // Filling both UIDs with 0xFF drops the Table and row elements, so RowIsUid and EndRow have no
  // effect on the message. Columns 5 to 9 then give F2 03 05 F3 F2 04 09 F3.
  for (UINTN I = 0; I < sizeof(Request->Table.Bytes); I++) {
    Request->Table.Bytes[I] = 0xFF;
    Request->StartRow.Bytes[I] = 0xFF;
  }
  Request->RowIsUid = 1;
  Request->EndRow = 0xFF;
  Request->StartColumn = FirstColumn;
  Request->EndColumn = LastColumn;
}

void NameColumns(GetRequest *Request, const CHAR8 *FirstName, const CHAR8 *LastName) {
  CHAR8 *Fields[] = {Request->StartColumnName, Request->EndColumnName};
  const CHAR8 *Names[] = {FirstName, LastName};
  for (UINTN F = 0; F < 2; F++) {
    ZeroMem(Fields[F], kGetRequestNameSize);
    if (Names[F] != nullptr) {
      CopyBytes(Fields[F], Names[F], AsciiLengthBounded(Names[F], kGetRequestNameSize - 1));
    }
  }
}

EFI_STATUS BuildGet(const DriveContext *Context, UINT8 *ComBuffer, UINT64 BufferSize, const SessionState *Session,
                    TcgUid ObjectUid, const GetRequest *Request) {
  MessageWriter Writer = WriterOn(ComBuffer, BufferSize);
  BeginMethodCall(&Writer, Context, Session, ObjectUid, GetUidFor(Context));
  AppendToken(&Writer, kTokenStartList);
  AppendCellblock(&Writer, IsEnterprise(Context), Request);
  AppendToken(&Writer, kTokenEndList);
  return EndMethodCall(&Writer);
}

EFI_STATUS BuildSet(const DriveContext *Context, const SessionState *Session, UINT8 *ComBuffer, UINT64 BufferSize,
                    TcgUid Object, const SetValue *Values, UINTN Count) {
  if (Context == nullptr) {
    return EFI_DEVICE_ERROR;
  }
  if (Values == nullptr || Count == 0) {
    return EFI_INVALID_PARAMETER;
  }
  // An Enterprise drive knows its columns by name only.
  BOOLEAN Enterprise = IsEnterprise(Context);
  for (UINTN I = 0; I < Count; I++) {
    if (Enterprise && Values[I].ColumnName == nullptr) {
      return EFI_INVALID_PARAMETER;
    }
  }
  MessageWriter Writer = WriterOn(ComBuffer, BufferSize);
  BeginMethodCall(&Writer, Context, Session, Object, SetUidFor(Context));
  // Values = [ ...; on an Enterprise drive an empty Where, then the values
  // as one row.
  const UINT8 OpenValues[] = {kTokenStartName, kValuesName, kTokenStartList};
  const UINT8 WhereAndRow[] = {kTokenStartList, kTokenEndList, kTokenStartList, kTokenStartList};
  if (Enterprise) {
    AppendTokens(&Writer, WhereAndRow, sizeof(WhereAndRow));
  } else {
    AppendTokens(&Writer, OpenValues, sizeof(OpenValues));
  }
  for (UINTN I = 0; I < Count; I++) {
    const SetValue &Value = Values[I];
    AppendToken(&Writer, kTokenStartName);
    if (Enterprise) {
      AppendCString(&Writer, Value.ColumnName);
    } else {
      // Columns below 64 come out as their tiny atom; larger ones as 81 xx.
      AppendAtom(&Writer, &Value.Column, sizeof(Value.Column), kIntegerAtom);
    }
    AppendSetValue(&Writer, (const UINT8 *)Value.Value, Value.Length, Value.Kind);
    AppendToken(&Writer, kTokenEndName);
  }
  // The values list and Values close; on an Enterprise drive the row and
  // the values list.
  const UINT8 Close[] = {kTokenEndList, Enterprise ? kTokenEndList : kTokenEndName};
  AppendTokens(&Writer, Close, sizeof(Close));
  return EndMethodCall(&Writer);
}

EFI_STATUS BuildAceBooleanExprSet(const DriveContext *Context, const SessionState *Session, UINT8 *ComBuffer,
                                  UINT64 BufferSize, TcgUid AceUid, TcgUid FirstAuthority, TcgUid SecondAuthority) {
  MessageWriter Writer = WriterOn(ComBuffer, BufferSize);
  BeginMethodCall(&Writer, Context, Session, AceUid, SetUidFor(Context));
  const UINT8 Open[] = {kTokenStartName, kValuesName,        kTokenStartList,
                        kTokenStartName, kBooleanExprColumn, kTokenStartList};
  AppendTokens(&Writer, Open, sizeof(Open));
  const TcgUid *Authorities[] = {&FirstAuthority, &SecondAuthority};
  for (const TcgUid *Authority : Authorities) {
    AppendToken(&Writer, kTokenStartName);
    AppendHalfUid(&Writer, kAuthorityObjectRefHalfUid);
    AppendUid(&Writer, *Authority);
    AppendToken(&Writer, kTokenEndName);
  }
  AppendToken(&Writer, kTokenStartName);
  AppendHalfUid(&Writer, kBooleanAceHalfUid);
  // The operator, then the BooleanExpr list, the column, the Values list and
  // Values close; EndMethodCall closes the parameter list.
  const UINT8 Close[] = {kBooleanOr, kTokenEndName, kTokenEndList, kTokenEndName, kTokenEndList, kTokenEndName};
  AppendTokens(&Writer, Close, sizeof(Close));
  return EndMethodCall(&Writer);
}

EFI_STATUS BuildRevertCall(const DriveContext *Context, const SessionState *Session, UINT8 *ComBuffer,
                           UINT64 BufferSize, TcgUid InvokingUid, TcgUid MethodUid, UINT8 KeepGlobalRangeKey) {
  // The feature code is read from Context below even when the writer has failed, so a null must
  // stop here.
  if (Context == nullptr) {
    return EFI_DEVICE_ERROR;
  }
  MessageWriter Writer = WriterOn(ComBuffer, BufferSize);
  BeginMethodCall(&Writer, Context, Session, InvokingUid, MethodUid);
  // Only Opal 2 and Pyrite 2 know KeepGlobalRangeKey.
  if (UidEqual(MethodUid, kRevertSpUid) &&
      (Context->SscFeatureCode == kFeatureOpalV2 || Context->SscFeatureCode == kFeaturePyriteV2)) {
    AppendToken(&Writer, kTokenStartName);
    // The three bytes go out reversed behind a short-atom header. With a value of 1 the parameter
    // is F2 83 06 00 00 01 F3; a value of 0 is sent too, not left out.
    AppendAtom(&Writer, kKeepGlobalRangeKeyName, sizeof(kKeepGlobalRangeKeyName), kIntegerAtom);
    AppendAtom(&Writer, &KeepGlobalRangeKey, sizeof(KeepGlobalRangeKey), kIntegerAtom);
    AppendToken(&Writer, kTokenEndName);
  }
  return EndMethodCall(&Writer);
}

EFI_STATUS BuildAuthenticate(const DriveContext *Context, const SessionState *Session, UINT8 *ComBuffer,
                             UINT64 BufferSize, TcgUid MethodUid, TcgUid Authority, const UINT8 *Challenge,
                             UINT8 ChallengeLength) {
  MessageWriter Writer = WriterOn(ComBuffer, BufferSize);
  BeginMethodCall(&Writer, Context, Session, kThisSpUid, MethodUid);
  AppendUid(&Writer, Authority);
  AppendToken(&Writer, kTokenStartName);
  // The proof is named "Challenge" on an Enterprise drive, 0 elsewhere.
  if (IsEnterprise(Context)) {
    AppendCString(&Writer, "Challenge");
  } else {
    AppendToken(&Writer, kAuthenticateProofName);
  }
  AppendReversedBytes(&Writer, Challenge, ChallengeLength);
  AppendToken(&Writer, kTokenEndName);
  return EndMethodCall(&Writer);
}
