/*
 * Builds the calls that need no parameters and the call that opens a session. Both take the frame
 * from BeginMethodCall and the ending from EndMethodCall. StartSession puts three unnamed
 * parameters first, recognised by position alone, and then the named optional ones that the
 * session record provides. The record is only read, and its null pointers and zero UIDs decide
 * what is left out.
 */
#include "tcg/SessionManagerCalls.h"

#include "platform/ByteOrder.h"
#include "tcg/Framing.h"
#include "tcg/TokenEncoding.h"

namespace {

// StartSession's optional parameter names.
constexpr UINT8 kHostChallengeName = 0;
// These names are appended directly as tiny atoms, so each has to stay below 64.
constexpr UINT8 kHostExchangeAuthorityName = 1;
constexpr UINT8 kHostExchangeCertName = 2;
constexpr UINT8 kHostSigningAuthorityName = 3;
constexpr UINT8 kHostSigningCertName = 4;
constexpr UINT8 kSessionTimeoutName = 5;
constexpr UINT8 kTransTimeoutName = 6;
constexpr UINT8 kInitialCreditName = 7;
constexpr UINT8 kSignedHashName = 8;

// Selects whether the value goes out in memory order or last byte first; the host challenge is the
// one parameter here that is reversed.
enum ParameterValue { kValueBytes, kValueReversedBytes };

// The name is opened and closed here, so a failure in between leaves it open in the buffer, but
// the writer's Status then keeps the message from being finished.
void AppendNamedBytes(MessageWriter *Writer, UINT8 Name, const UINT8 *Data, UINT64 Length, ParameterValue How) {
  const UINT8 Open[] = {kTokenStartName, Name};
  AppendTokens(Writer, Open, sizeof(Open));
  if (How == kValueReversedBytes) {
    AppendReversedBytes(Writer, Data, Length);
  } else {
    AppendAtom(Writer, Data, Length, kByteSequenceAtom);
  }
  AppendToken(Writer, kTokenEndName);
}

void AppendNamedUid(MessageWriter *Writer, UINT8 Name, const TcgUid &Uid) {
  AppendNamedBytes(Writer, Name, Uid.Bytes, sizeof(Uid.Bytes), kValueBytes);
}

// Always the full 8-byte integer atom, leading zeros kept.
void AppendNamedUint64(MessageWriter *Writer, UINT8 Name, UINT64 Value) {
  const UINT8 Open[] = {kTokenStartName, Name};
  AppendTokens(Writer, Open, sizeof(Open));
  UINT8 HostOrder[8];
  // AppendAtom expects the least significant byte first and does not strip zeros. A session
  // time-out of 30000 (0x7530) becomes F2 05 88 00 00 00 00 00 00 75 30 F3.
  WriteLe64(HostOrder, Value);
  AppendAtom(Writer, HostOrder, sizeof(HostOrder), kIntegerAtom);
  AppendToken(Writer, kTokenEndName);
}

// The optional parameters in the order of their names.
void AppendOptionalParameters(MessageWriter *Writer, const SessionState *Session) {
  if (Session->HostChallenge != nullptr) {
    AppendNamedBytes(Writer, kHostChallengeName, Session->HostChallenge, Session->HostChallengeLength,
                     kValueReversedBytes);
  }
  if (!UidIsZero(Session->HostExchangeAuthority)) {
    AppendNamedUid(Writer, kHostExchangeAuthorityName, Session->HostExchangeAuthority);
  }
  // The pointer alone decides presence. A certificate with a length of 0 is still sent, as the
  // empty sequence F2 02 A0 F3.
  if (Session->HostExchangeCert != nullptr) {
    AppendNamedBytes(Writer, kHostExchangeCertName, Session->HostExchangeCert, Session->HostExchangeCertLength,
                     kValueBytes);
  }
  if (!UidIsZero(Session->HostSigningAuthority)) {
    AppendNamedUid(Writer, kHostSigningAuthorityName, Session->HostSigningAuthority);
  }
  if (Session->HostSigningCert != nullptr) {
    AppendNamedBytes(Writer, kHostSigningCertName, Session->HostSigningCert, Session->HostSigningCertLength,
                     kValueBytes);
  }
  // A time-out of 0 behind a valid pointer is sent as eight zero bytes; only a null pointer omits
  // it.
  if (Session->SessionTimeout != nullptr) {
    AppendNamedUint64(Writer, kSessionTimeoutName, *Session->SessionTimeout);
  }
  if (Session->TransTimeout != nullptr) {
    // The record keeps the transaction time-out as 32 bits (the receive
    // polls by it); the parameter is sent in the same 8-byte form.
    AppendNamedUint64(Writer, kTransTimeoutName, *Session->TransTimeout);
  }
  if (Session->InitialCredit != nullptr) {
    AppendNamedUint64(Writer, kInitialCreditName, *Session->InitialCredit);
  }
  if (Session->SignedHash != nullptr) {
    AppendNamedBytes(Writer, kSignedHashName, Session->SignedHash, Session->SignedHashLength, kValueBytes);
  }
}

}  // namespace

EFI_STATUS BuildParameterlessCall(const DriveContext *Context, const SessionState *Session, UINT8 *ComBuffer,
                                  UINT64 BufferSize, TcgUid InvokingUid, TcgUid MethodUid) {
  MessageWriter Writer = WriterOn(ComBuffer, BufferSize);
  // With an empty parameter list the payload is 20 + 2 + 5 = 27 bytes, padded to 28, and the whole
  // message takes 84.
  BeginMethodCall(&Writer, Context, Session, InvokingUid, MethodUid);
  return EndMethodCall(&Writer);
}

EFI_STATUS BuildStartSession(const DriveContext *Context, UINT8 *ComBuffer, UINT64 BufferSize,
                             const SessionState *Session) {
  // The UIDs are read from Session while the arguments are prepared, before BeginMethodCall could
  // test it. A null Context is left to that call.
  if (Session == nullptr) {
    return EFI_DEVICE_ERROR;
  }
  MessageWriter Writer = WriterOn(ComBuffer, BufferSize);
  BeginMethodCall(&Writer, Context, Session, Session->InvokingUid, Session->MethodUid);
  // The mask keeps the byte a tiny atom; without it an ID of 0xF1 would read as the end of the
  // list. Only IDs below 64 arrive unchanged.
  AppendToken(&Writer, (UINT8)(Session->HostSessionID & kTinyAtomMask));
  AppendUid(&Writer, Session->SPID);
  AppendToken(&Writer, (UINT8)(Session->Write & kTinyAtomMask));
  AppendOptionalParameters(&Writer, Session);
  return EndMethodCall(&Writer);
}
