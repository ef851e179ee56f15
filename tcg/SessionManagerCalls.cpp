#include "tcg/SessionManagerCalls.h"

#include "platform/ByteOrder.h"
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

[[nodiscard]] EFI_STATUS StartNamed(UINT8 *ComBuffer, UINT64 BufferSize, UINT8 Name) {
  const UINT8 Tokens[] = {kTokenStartName, Name};
  return AppendTokens(ComBuffer, BufferSize, Tokens, sizeof(Tokens));
}

[[nodiscard]] EFI_STATUS AppendNamedBytes(UINT8 *ComBuffer, UINT64 BufferSize, UINT8 Name, const UINT8 *Data,
                                          UINT64 Length, ParameterValue How) {
  EFI_STATUS Status = StartNamed(ComBuffer, BufferSize, Name);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  if (How == kValueReversedBytes) {
    Status = AppendReversedBytes(ComBuffer, BufferSize, Data, Length);
  } else {
    Status = AppendAtom(ComBuffer, BufferSize, Data, Length, 1);
  }
  if (EFI_ERROR(Status)) {
    return Status;
  }
  return AppendToken(ComBuffer, BufferSize, kTokenEndName);
}

[[nodiscard]] EFI_STATUS AppendNamedUid(UINT8 *ComBuffer, UINT64 BufferSize, UINT8 Name, const TcgUid &Uid) {
  return AppendNamedBytes(ComBuffer, BufferSize, Name, Uid.Bytes, sizeof(Uid.Bytes), kValueBytes);
}

// Always the full 8-byte integer atom, leading zeros kept.
[[nodiscard]] EFI_STATUS AppendNamedUint64(UINT8 *ComBuffer, UINT64 BufferSize, UINT8 Name, UINT64 Value) {
  EFI_STATUS Status = StartNamed(ComBuffer, BufferSize, Name);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  UINT8 HostOrder[8];
  WriteLe64(HostOrder, Value);
  Status = AppendAtom(ComBuffer, BufferSize, HostOrder, sizeof(HostOrder), 0);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  return AppendToken(ComBuffer, BufferSize, kTokenEndName);
}

[[nodiscard]] EFI_STATUS AppendOptionalParameters(UINT8 *ComBuffer, UINT64 BufferSize, const SessionState *Session) {
  EFI_STATUS Status = EFI_SUCCESS;
  if (Session->HostChallenge != nullptr) {
    Status = AppendNamedBytes(ComBuffer, BufferSize, kHostChallengeName, Session->HostChallenge,
                              Session->HostChallengeLength, kValueReversedBytes);
    if (EFI_ERROR(Status)) {
      return Status;
    }
  }
  if (!UidIsZero(Session->HostExchangeAuthority)) {
    Status = AppendNamedUid(ComBuffer, BufferSize, kHostExchangeAuthorityName, Session->HostExchangeAuthority);
    if (EFI_ERROR(Status)) {
      return Status;
    }
  }
  if (Session->HostExchangeCert != nullptr) {
    Status = AppendNamedBytes(ComBuffer, BufferSize, kHostExchangeCertName, Session->HostExchangeCert,
                              Session->HostExchangeCertLength, kValueBytes);
    if (EFI_ERROR(Status)) {
      return Status;
    }
  }
  if (!UidIsZero(Session->HostSigningAuthority)) {
    Status = AppendNamedUid(ComBuffer, BufferSize, kHostSigningAuthorityName, Session->HostSigningAuthority);
    if (EFI_ERROR(Status)) {
      return Status;
    }
  }
  if (Session->HostSigningCert != nullptr) {
    Status = AppendNamedBytes(ComBuffer, BufferSize, kHostSigningCertName, Session->HostSigningCert,
                              Session->HostSigningCertLength, kValueBytes);
    if (EFI_ERROR(Status)) {
      return Status;
    }
  }
  if (Session->SessionTimeout != nullptr) {
    Status = AppendNamedUint64(ComBuffer, BufferSize, kSessionTimeoutName, *Session->SessionTimeout);
    if (EFI_ERROR(Status)) {
      return Status;
    }
  }
  if (Session->TransTimeout != nullptr) {
    // The record keeps the transaction time-out as 32 bits (the receive
    // polls by it); the parameter is sent in the same 8-byte form.
    Status = AppendNamedUint64(ComBuffer, BufferSize, kTransTimeoutName, *Session->TransTimeout);
    if (EFI_ERROR(Status)) {
      return Status;
    }
  }
  if (Session->InitialCredit != nullptr) {
    Status = AppendNamedUint64(ComBuffer, BufferSize, kInitialCreditName, *Session->InitialCredit);
    if (EFI_ERROR(Status)) {
      return Status;
    }
  }
  if (Session->SignedHash != nullptr) {
    Status = AppendNamedBytes(ComBuffer, BufferSize, kSignedHashName, Session->SignedHash, Session->SignedHashLength,
                              kValueBytes);
  }
  return Status;
}

}  // namespace

EFI_STATUS BuildParameterlessCall(const DriveContext *Context, const SessionState *Session, UINT8 *ComBuffer,
                                  UINT64 BufferSize, TcgUid InvokingUid, TcgUid MethodUid) {
  EFI_STATUS Status = BeginMethodCall(Context, Session, ComBuffer, BufferSize, InvokingUid, MethodUid);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  return EndMethodCall(ComBuffer, BufferSize);
}

EFI_STATUS BuildStartSession(const DriveContext *Context, UINT8 *ComBuffer, UINT64 BufferSize,
                             const SessionState *Session) {
  if (Session == nullptr) {
    return EFI_DEVICE_ERROR;
  }
  EFI_STATUS Status =
      BeginMethodCall(Context, Session, ComBuffer, BufferSize, Session->InvokingUid, Session->MethodUid);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  Status = AppendToken(ComBuffer, BufferSize, (UINT8)(Session->HostSessionID & kTinyAtomMask));
  if (EFI_ERROR(Status)) {
    return Status;
  }
  Status = AppendUid(ComBuffer, BufferSize, Session->SPID);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  Status = AppendToken(ComBuffer, BufferSize, (UINT8)(Session->Write & kTinyAtomMask));
  if (EFI_ERROR(Status)) {
    return Status;
  }
  Status = AppendOptionalParameters(ComBuffer, BufferSize, Session);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  return EndMethodCall(ComBuffer, BufferSize);
}
