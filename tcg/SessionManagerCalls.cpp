#include "tcg/SessionManagerCalls.h"

#include "platform/AsciiString.h"
#include "platform/ByteOrder.h"
#include "records/DriveContext.h"
#include "tcg/Framing.h"
#include "tcg/TokenEncoding.h"

namespace {

// StartSession's optional parameter names.
constexpr UINT8 kHostChallengeName = 0;
constexpr UINT8 kHostExchangeAuthorityName = 1;
constexpr UINT8 kHostExchangeCertName = 2;
constexpr UINT8 kHostSigningAuthorityName = 3;
constexpr UINT8 kHostSigningCertName = 4;
constexpr UINT8 kSessionTimeoutName = 5;
constexpr UINT8 kTransTimeoutName = 6;
constexpr UINT8 kInitialCreditName = 7;
constexpr UINT8 kSignedHashName = 8;

enum ParameterValue { kValueBytes, kValueReversedBytes };

// F2 and the parameter's name: its number, or on an Enterprise drive the
// text of the three parameters that drive names by text.
void OpenNamed(MessageWriter *Writer, const DriveContext *Context, UINT8 Name) {
  const CHAR8 *Text = nullptr;
  if (Context != nullptr && Context->SscFeatureCode == kFeatureEnterprise) {
    Text = Name == kHostChallengeName         ? "Challenge"
           : Name == kHostSigningAuthorityName ? "HostSigningAuthority"
           : Name == kSessionTimeoutName       ? "SessionTimeout"
                                               : nullptr;
  }
  AppendToken(Writer, kTokenStartName);
  if (Text != nullptr) {
    AppendText(Writer, Text, AsciiLengthBounded(Text, kMaxCredentialLength));  // our own short names
  } else {
    AppendToken(Writer, Name);
  }
}

void AppendNamedBytes(MessageWriter *Writer, const DriveContext *Context, UINT8 Name, const UINT8 *Data,
                      UINT64 Length, ParameterValue How) {
  OpenNamed(Writer, Context, Name);
  if (How == kValueReversedBytes) {
    AppendReversedBytes(Writer, Data, Length);
  } else {
    AppendAtom(Writer, Data, Length, kByteSequenceAtom);
  }
  AppendToken(Writer, kTokenEndName);
}

void AppendNamedUid(MessageWriter *Writer, const DriveContext *Context, UINT8 Name, const TcgUid &Uid) {
  AppendNamedBytes(Writer, Context, Name, Uid.Bytes, sizeof(Uid.Bytes), kValueBytes);
}

// Always the full 8-byte integer atom, leading zeros kept.
void AppendNamedUint64(MessageWriter *Writer, const DriveContext *Context, UINT8 Name, UINT64 Value) {
  OpenNamed(Writer, Context, Name);
  UINT8 HostOrder[8];
  WriteLe64(HostOrder, Value);
  AppendAtom(Writer, HostOrder, sizeof(HostOrder), kIntegerAtom);
  AppendToken(Writer, kTokenEndName);
}

// The optional parameters in the order of their names.
void AppendOptionalParameters(MessageWriter *Writer, const DriveContext *Context, const SessionState *Session) {
  if (Session->HostChallenge != nullptr) {
    AppendNamedBytes(Writer, Context, kHostChallengeName, Session->HostChallenge, Session->HostChallengeLength,
                     kValueReversedBytes);
  }
  if (!UidIsZero(Session->HostExchangeAuthority)) {
    AppendNamedUid(Writer, Context, kHostExchangeAuthorityName, Session->HostExchangeAuthority);
  }
  if (Session->HostExchangeCert != nullptr) {
    AppendNamedBytes(Writer, Context, kHostExchangeCertName, Session->HostExchangeCert, Session->HostExchangeCertLength,
                     kValueBytes);
  }
  if (!UidIsZero(Session->HostSigningAuthority)) {
    AppendNamedUid(Writer, Context, kHostSigningAuthorityName, Session->HostSigningAuthority);
  }
  if (Session->HostSigningCert != nullptr) {
    AppendNamedBytes(Writer, Context, kHostSigningCertName, Session->HostSigningCert, Session->HostSigningCertLength,
                     kValueBytes);
  }
  if (Session->SessionTimeout != nullptr) {
    AppendNamedUint64(Writer, Context, kSessionTimeoutName, *Session->SessionTimeout);
  }
  if (Session->TransTimeout != nullptr) {
    // The record keeps the transaction time-out as 32 bits (the receive
    // polls by it); the parameter is sent in the same 8-byte form.
    AppendNamedUint64(Writer, Context, kTransTimeoutName, *Session->TransTimeout);
  }
  if (Session->InitialCredit != nullptr) {
    AppendNamedUint64(Writer, Context, kInitialCreditName, *Session->InitialCredit);
  }
  if (Session->SignedHash != nullptr) {
    AppendNamedBytes(Writer, Context, kSignedHashName, Session->SignedHash, Session->SignedHashLength, kValueBytes);
  }
}

}  // namespace

EFI_STATUS BuildParameterlessCall(const DriveContext *Context, const SessionState *Session, UINT8 *ComBuffer,
                                  UINT64 BufferSize, TcgUid InvokingUid, TcgUid MethodUid) {
  MessageWriter Writer = WriterOn(ComBuffer, BufferSize);
  BeginMethodCall(&Writer, Context, Session, InvokingUid, MethodUid);
  return EndMethodCall(&Writer);
}

EFI_STATUS BuildStartSession(const DriveContext *Context, UINT8 *ComBuffer, UINT64 BufferSize,
                             const SessionState *Session) {
  if (Session == nullptr) {
    return EFI_DEVICE_ERROR;
  }
  MessageWriter Writer = WriterOn(ComBuffer, BufferSize);
  BeginMethodCall(&Writer, Context, Session, Session->InvokingUid, Session->MethodUid);
  AppendToken(&Writer, (UINT8)(Session->HostSessionID & kTinyAtomMask));
  AppendUid(&Writer, Session->SPID);
  AppendToken(&Writer, (UINT8)(Session->Write & kTinyAtomMask));
  AppendOptionalParameters(&Writer, Context, Session);
  return EndMethodCall(&Writer);
}
