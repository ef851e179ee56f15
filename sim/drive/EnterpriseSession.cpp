// StartSession of the Enterprise personality: its optional parameters are
// named by text ("HostChallenge", "HostSigningAuthority", ...), and its SPs
// are the Admin SP and the Enterprise Locking SP.
#include "sim/drive/EnterpriseSp.h"
#include "sim/drive/ModelBytes.h"

namespace sim {

namespace {

// The optional parameters in the order of the method's signature.
const char *const kParameterNames[] = {"HostChallenge",   "HostExchangeAuthority", "HostExchangeCert",
                                       "HostSigningAuthority", "HostSigningCert",  "SessionTimeout",
                                       "TransTimeout",    "InitialCredit",         "SignedHash"};
constexpr uint32_t kParameterCount = sizeof(kParameterNames) / sizeof(kParameterNames[0]);

// Only the pointers into the call's tokens are kept, not copies of the bytes, so the tokens must
// stay in place until the credential has been checked.
struct EnterpriseStart {
  uint32_t HostSessionId;
  uint8_t Sp;
  bool Write;
  const uint8_t *Challenge;  // null: none
  uint32_t ChallengeLength;
  const uint8_t *SigningAuthority;  // null: none
};

// Runs before ReadStart has judged anything, so a refused call still shows in the trace. It must
// therefore cope with parameters that have no name, which print as a bare "=" and a value.
void LogStart(DriveModel *M, const CallView &Call) {
  const TokenList &L = M->Tokens;
  TextLog *T = &M->Trace;
  for (uint32_t I = LogStartSessionHead(M, Call); I < Call.ParamEnd; I = SkipValue(L, I)) {
    LogText(T, " ");
    bool Named = IsControl(L, I, kTokStartName);
    if (Named) LogValue(M, I + 1, false);
    LogText(T, "=");
    // Whatever is named, only a value's length shows: it may be a credential.
    LogValue(M, Named ? I + 2 : I, !(Named && TextEquals(L, I + 1, "HostSigningAuthority")));
  }
  LogEndLine(T);
}

// Reads the call; the status and reason of a refusal, with a violation
// recorded where the host left the Enterprise wire form.
uint8_t ReadStart(DriveModel *M, const CallView &Call, EnterpriseStart *P, const char **Why) {
  // Why is set ahead of each check, so every early return leaves the reason that belongs to it.
  // After success it still holds the text of the last check, so it means something only beside a
  // failing status.
  const TokenList &L = M->Tokens;
  ModelZero(P, sizeof(*P));
  uint32_t I = Call.ParamBegin;
  *Why = "HostSessionID is not an unsigned integer";
  // The range is tested before the cast, which would otherwise turn 0x100000001 into session 1.
  if (!IsUinteger(L, I) || L.T[I].Value > 0xFFFFFFFFu) return kStInvalidParameter;
  P->HostSessionId = (uint32_t)L.T[I].Value;
  *Why = "SPID is not a UID";
  if (!IsUidAtom(L, I + 1)) return kStInvalidParameter;
  // The SP is looked up first: a call for an SP the drive lacks is refused
  // as such, whatever else it carries.
  *Why = "no such SP";
  if (IsUidAtom(L, I + 1, uid::AdminSp)) {
    P->Sp = kSpAdmin;
  } else if (IsUidAtom(L, I + 1, uid::EnterpriseLockingSp)) {
    P->Sp = kSpEnterpriseLocking;
  } else {
    return kStInvalidParameter;
  }
  *Why = "Write is not a boolean";
  if (!IsUinteger(L, I + 2) || L.T[I + 2].Value > 1) return kStInvalidParameter;
  P->Write = L.T[I + 2].Value == 1;

  // Starts below index 0 so that HostChallenge can pass the order check as the first optional
  // parameter.
  int32_t Last = -1;
  // The three required parameters take one token each, hence the step of 3; from there each round
  // covers one name with its value.
  for (I += 3; I < Call.ParamEnd; I = SkipValue(L, I)) {
    *Why = "positional parameter after the required ones";
    if (!IsControl(L, I, kTokStartName)) return kStInvalidParameter;
    if (L.T[I + 1].Kind == kTokenInteger) {
      *Why = "optional parameter named by number";
      Violation(M, "StartSession parameter named by number on an Enterprise drive (the names are texts)");
      return kStInvalidParameter;
    }
    // Which becomes the index in kParameterNames, and the case labels below are those indexes, so
    // reordering the table means renumbering the cases.
    int32_t Which = -1;
    for (uint32_t K = 0; K < kParameterCount; K++) {
      if (TextEquals(L, I + 1, kParameterNames[K])) Which = (int32_t)K;
    }
    if (Which < 0) {
      *Why = "no such StartSession parameter";
      Violation(M, TextEquals(L, I + 1, "Challenge")
                       ? "StartSession parameter named \"Challenge\" (the parameter is \"HostChallenge\")"
                       : "StartSession parameter with a name the method does not have");
      return kStInvalidParameter;
    }
    *Why = "optional parameters out of order or repeated";
    // Indexes must strictly rise, though gaps are fine: 0, 3, 5 passes, while HostSigningAuthority
    // (3) followed by HostChallenge (0) fails, as does SessionTimeout (5) given twice.
    if (Which <= Last) return kStInvalidParameter;
    Last = Which;
    uint32_t V = I + 2;
    switch (Which) {
      case 0:
        *Why = "HostChallenge is not a byte sequence";
        // The name may be the last token of the call, so the index is checked before the token is
        // read.
        if (V >= L.Count || L.T[V].Kind != kTokenBytes) return kStInvalidParameter;
        P->Challenge = AtomData(L, V);
        P->ChallengeLength = L.T[V].Length;
        break;
      case 3:
        *Why = "HostSigningAuthority is not a UID";
        if (!IsUidAtom(L, V)) return kStInvalidParameter;
        P->SigningAuthority = AtomData(L, V);
        break;
      // Both time-outs and the credit are checked for type only; their values are not stored and
      // do not affect the session.
      case 5:
      case 6:
      case 7:
        *Why = "time-out or credit is not an unsigned integer";
        if (!IsUinteger(L, V)) return kStInvalidParameter;
        break;
      default:
        *Why = "exchange authorities, certificates and signed hashes are not supported";
        return kStInvalidParameter;
    }
  }
  return kStSuccess;
}

}  // namespace

void HandleEnterpriseStartSession(DriveModel *M, const CallView &Call) {
  LogStart(M, Call);
  EnterpriseStart P;
  const char *Why = nullptr;
  uint8_t Status = ReadStart(M, Call, &P, &Why);
  if (Status != kStSuccess) return AnswerSmFailure(M, uid::SyncSession, Status, Why);
  // Tested before the authority and credential, so a busy answer comes back without
  // CheckCredential having run.
  if (SessionsBusy(M, P.Sp, P.Write))
    return AnswerSmFailure(M, uid::SyncSession, kStSpBusy, "a session is already open");

  // Each SP has its own id for Anybody, and the comparison further down works only with the one
  // that belongs to the chosen SP.
  uint8_t Anybody = P.Sp == kSpAdmin ? (uint8_t)kAuthAdminAnybody : (uint8_t)kEntAnybody;
  uint8_t Authority = Anybody;
  if (P.SigningAuthority != nullptr) {
    Authority = P.Sp == kSpAdmin ? FindAuthority(kSpAdmin, P.SigningAuthority)
                                 : FindEnterpriseAuthority(P.SigningAuthority);
    if (Authority == kAuthNone)
      return AnswerSmFailure(M, uid::SyncSession, kStInvalidParameter, "no such authority in this SP");
  } else if (P.Challenge != nullptr) {
    return AnswerSmFailure(M, uid::SyncSession, kStInvalidParameter, "HostChallenge without HostSigningAuthority");
  }
  // Anybody needs no proof, whether it was named or is the default, so a HostChallenge sent along
  // with it is not looked at.
  if (Authority != Anybody) {
    // Anybody has been ruled out above, so a null row here means a class such as kEntBandMasters,
    // which has no PIN of its own.
    AuthorityRow *Row = EnterpriseCredentialRow(M, Authority);
    if (Row == nullptr)
      return AnswerSmFailure(M, uid::SyncSession, kStNotAuthorized, "a class authority cannot authenticate");
    // If an authority was named without a HostChallenge, the zeroed start data passes a null
    // pointer and length 0 here.
    Status = CheckCredential(M, Row, false, Authority == kAuthSid, P.Challenge, P.ChallengeLength, &Why);
    if (Status != kStSuccess) return AnswerSmFailure(M, uid::SyncSession, Status, Why);
  }
  AcceptSession(M, P.HostSessionId, P.Sp, Authority, P.Write, EnterpriseAuthorityName(Authority));
}

}  // namespace sim
