// The session manager: Properties and StartSession, with authentication
// by exact comparison of the HostChallenge against the stored C_PIN.
#include "sim/drive/Dispatch.h"
#include "sim/drive/MethodFaults.h"
#include "sim/drive/ModelBytes.h"
#include "sim/drive/PinDigest.h"

namespace sim {

namespace {

// A name and its value. HandleProperties keeps a table of these for the host side: it starts with
// the defaults, announced values overwrite them, and the answer echoes the table.
struct Property {
  const char *Name;
  uint32_t Value;
};

// Writes one named pair into an already open list: F2, the name as text, the value, F3. Opening
// and closing the list is left to the caller.
void PutProperty(TokenWriter *W, const char *Name, uint32_t Value) {
  PutToken(W, kTokStartName);
  PutText(W, Name);
  PutUint(W, Value);
  PutToken(W, kTokEndName);
}

}  // namespace

// Refuses a session manager call. The answer has an empty result list followed by the status,
// under the head of ResponseMethod, so a failed StartSession is answered as a SyncSession. Why
// goes to the trace and is not sent to the host.
void AnswerSmFailure(DriveModel *M, const ModelUid &ResponseMethod, uint8_t Status, const char *Why) {
  uint8_t Payload[64];
  TokenWriter W;
  WriterInit(&W, Payload, sizeof(Payload));
  PutSmCallHead(&W, ResponseMethod);
  PutToken(&W, kTokStartList);
  PutToken(&W, kTokEndList);
  PutStatusList(&W, Status);
  LogText(&M->Trace, "<- refused: ");
  LogText(&M->Trace, StatusName(Status));
  LogText(&M->Trace, " (");
  LogText(&M->Trace, Why);
  LogText(&M->Trace, ")");
  LogEndLine(&M->Trace);
  // Both session numbers are 0 because a session manager answer belongs to no open session, and
  // the last 0 asks for no extra polls.
  QueueResponse(M, 0, 0, Payload, W.Length, 0);
}

// Traces up to three positional parameters and returns the index of the first token not yet
// traced, so LogStartSession can go on with the named ones. It runs before any check of the call,
// hence the stop at ParamEnd when fewer than three are present.
uint32_t LogStartSessionHead(DriveModel *M, const CallView &Call) {
  LogText(&M->Trace, "-> StartSession");
  uint32_t I = Call.ParamBegin;
  const char *Positional[] = {" HostSessionID=", " SP=", " Write="};
  for (int K = 0; K < 3 && I < Call.ParamEnd; K++) {
    LogText(&M->Trace, Positional[K]);
    LogValue(M, I, false);
    I = SkipValue(M->Tokens, I);
  }
  return I;
}

// Readers and writers are not symmetric here: an open write session keeps out a second writer on
// the same SP, but a reader may still join it, and a writer may join readers, as long as
// MaxSessions is not reached. With MaxSessions 1 any open session blocks the next one, whatever
// its SP.
bool SessionsBusy(const DriveModel *M, uint8_t Sp, bool Write) {
  // All sessions in use, or a write session already open on the SP.
  bool WriterOnSp = false;
  for (const ModelSession &S : M->Sessions) WriterOnSp |= S.Open && S.Sp == Sp && S.Write;
  return OpenSessionCount(M) >= M->Config.MaxSessions || (WriterOnSp && Write);
}

// Decides whether the authority may open the session. The order matters: refusals before the
// comparison leave Tries alone, a mismatch raises it, and success clears it. Why is written on
// refusal only, so the caller reads it only when the status is not success.
uint8_t CheckCredential(DriveModel *M, AuthorityRow *Row, bool IsClass, bool IsSid, const uint8_t *Challenge,
                        uint32_t ChallengeLength, const char **Why) {
  if (IsClass) {
    *Why = "a class authority cannot authenticate";
    return kStNotAuthorized;
  }
  if (IsSid && M->SidBlocked) {
    *Why = "SID authentication is blocked";
    return kStAuthorityLockedOut;
  }
  if (!Row->Enabled) {
    *Why = "authority disabled";
    return kStNotAuthorized;
  }
  // A TryLimit of 0 means no limit. With a limit of 5, five mismatches bring Tries to 5, and the
  // sixth attempt is refused here even if it carries the right PIN.
  if (M->Config.TryLimit != 0 && Row->Tries >= M->Config.TryLimit) {
    *Why = "try limit reached";
    return kStAuthorityLockedOut;
  }
  // A missing challenge arrives as null and counts as a mismatch, so it uses up a try like a wrong
  // PIN does.
  bool Match = Challenge != nullptr && PinMatches(*Row, Challenge, ChallengeLength);
  if (!Match) {
    Row->Tries++;
    *Why = "the challenge does not match the C_PIN";
    return kStNotAuthorized;
  }
  Row->Tries = 0;
  return kStSuccess;
}

// Opens the session in the first free slot and answers with SyncSession. The caller must have
// finished the SP, busy and credential checks, because nothing here repeats them. The search can
// still fail: SessionsBusy compares with the configured maximum, while this loop depends on the
// slots that really exist.
void AcceptSession(DriveModel *M, uint32_t Hsn, uint8_t Sp, uint8_t Authority, bool Write, const char *Name) {
  ModelSession *S = nullptr;
  for (ModelSession &Slot : M->Sessions) {
    if (!Slot.Open) {
      S = &Slot;
      break;
    }
  }
  if (S == nullptr) return AnswerSmFailure(M, uid::SyncSession, kStSpBusy, "no session slot");
  S->Open = true;
  // The session takes the current number and the counter moves on for the next accepted session. A
  // refused StartSession uses up no number.
  S->Tsn = M->NextTsn++;
  S->Hsn = Hsn;
  S->Sp = Sp;
  S->Authority = Authority;
  // Slots are reused, so without this a new session would inherit the second authority of the one
  // that held the slot before.
  S->SecondAuthority = kAuthNone;
  S->Write = Write;

  uint8_t Payload[64];
  TokenWriter W;
  WriterInit(&W, Payload, sizeof(Payload));
  PutSmCallHead(&W, uid::SyncSession);
  PutToken(&W, kTokStartList);
  // The host's own number comes first, then the number the drive chose, which the host needs to
  // address the session.
  PutUint(&W, S->Hsn);
  PutUint(&W, S->Tsn);
  PutToken(&W, kTokEndList);
  PutStatusList(&W, kStSuccess);
  LogText(&M->Trace, "<- SyncSession HostSessionID=");
  LogDec(&M->Trace, S->Hsn);
  LogText(&M->Trace, " TPerSessionID=");
  LogHex(&M->Trace, S->Tsn, 1);
  LogText(&M->Trace, " as ");
  LogText(&M->Trace, Name);
  LogText(&M->Trace, ": SUCCESS");
  LogEndLine(&M->Trace);
  QueueResponse(M, 0, 0, Payload, W.Length, 0);
}

namespace {

// Answers with two parts: a list of the drive's limits, then the named HostProperties list with
// the values now assumed for the host. The announced values live only in the local table and the
// trace, so they do not change how later calls are handled.
void HandleProperties(DriveModel *M, const CallView &Call) {
  const TokenList &L = M->Tokens;
  // Host properties the host may announce, with the defaults of a host that
  // announces none.
  Property Host[] = {{"MaxComPacketSize", 1024}, {"MaxPacketSize", 1004}, {"MaxIndTokenSize", 968},
                     {"MaxPackets", 1},          {"MaxSubpackets", 1},    {"MaxMethods", 1}};
  LogText(&M->Trace, "-> Properties");
  uint32_t I = Call.ParamBegin;
  if (I < Call.ParamEnd) {
    // Only the optional HostProperties (name 0), a list of named values.
    if (!IsControl(L, I, kTokStartName) || !IsUinteger(L, I + 1) || L.T[I + 1].Value != 0 ||
        !IsControl(L, I + 2, kTokStartList) || SkipValue(L, I) != Call.ParamEnd) {
      LogEndLine(&M->Trace);
      return AnswerSmFailure(M, uid::Properties, kStInvalidParameter, "parameters other than HostProperties");
    }
    LogText(&M->Trace, " HostProperties=");
    LogValue(M, I + 2, false);
    uint32_t J = I + 3;
    uint32_t ListEnd = SkipValue(L, I + 2) - 1;
    while (J < ListEnd) {
      if (!IsControl(L, J, kTokStartName) || !IsUinteger(L, J + 2)) {
        LogEndLine(&M->Trace);
        return AnswerSmFailure(M, uid::Properties, kStInvalidParameter, "malformed host property");
      }
      // A name that is not in the table is ignored without an error, and a name given twice keeps
      // the later value.
      for (Property &P : Host) {
        if (TextEquals(L, J + 1, P.Name)) P.Value = (uint32_t)L.T[J + 2].Value;
      }
      J = SkipValue(L, J);
    }
  }
  LogEndLine(&M->Trace);

  uint8_t Payload[640];
  TokenWriter W;
  WriterInit(&W, Payload, sizeof(Payload));
  PutSmCallHead(&W, uid::Properties);
  PutToken(&W, kTokStartList);
  PutToken(&W, kTokStartList);
  // The packet and token limits are derived from this one setting: 2048 gives a MaxPacketSize of
  // 2028 and a MaxIndTokenSize of 1992. The host defaults above keep the same distances, 1024,
  // 1004 and 968. The comparisons below stop the unsigned subtractions from wrapping when the
  // setting is very small.
  uint32_t Max = M->Config.MaxComPacketSize;
  // A drive can be configured to leave this entry out, and the host then sees the size only as
  // MaxResponseComPacketSize.
  if (M->Config.ListMaxComPacketSize) PutProperty(&W, "MaxComPacketSize", Max);
  PutProperty(&W, "MaxResponseComPacketSize", Max);
  PutProperty(&W, "MaxPacketSize", Max > 20 ? Max - 20 : 0);
  PutProperty(&W, "MaxIndTokenSize", Max > 56 ? Max - 56 : 0);
  PutProperty(&W, "MaxPackets", 1);
  PutProperty(&W, "MaxSubpackets", 1);
  PutProperty(&W, "MaxMethods", 1);
  PutProperty(&W, "MaxSessions", M->Config.MaxSessions);
  PutProperty(&W, "MaxAuthentications", 2);
  PutProperty(&W, "MaxTransactionLimit", 1);
  PutProperty(&W, "DefSessionTimeout", 0);
  PutToken(&W, kTokEndList);
  PutToken(&W, kTokStartName);
  PutUint(&W, 0);  // HostProperties
  PutToken(&W, kTokStartList);
  for (const Property &P : Host) PutProperty(&W, P.Name, P.Value);
  PutToken(&W, kTokEndList);
  PutToken(&W, kTokEndName);
  PutToken(&W, kTokEndList);
  PutStatusList(&W, kStSuccess);
  LogText(&M->Trace, "<- Properties: MaxComPacketSize ");
  LogText(&M->Trace, M->Config.ListMaxComPacketSize ? "" : "not listed, ");
  LogDec(&M->Trace, Max);
  LogText(&M->Trace, ": SUCCESS");
  LogEndLine(&M->Trace);
  QueueResponse(M, 0, 0, Payload, W.Length, 0);
}

// The parameters of one StartSession after parsing. Spid, Challenge and SigningAuthority are
// pointers obtained from AtomData, and the struct owns none of those bytes.
struct StartParams {
  uint32_t HostSessionId;
  const uint8_t *Spid;
  bool Write;
  const uint8_t *Challenge;
  uint32_t ChallengeLength;
  // Tells a challenge that was sent, even one of length zero, from one that was left out.
  bool HasChallenge;
  const uint8_t *SigningAuthority;  // null: none
};

// Reads the parameters; returns a reason on failure.
const char *ReadStartParams(DriveModel *M, const CallView &Call, StartParams *P) {
  const TokenList &L = M->Tokens;
  // Clearing first makes every optional parameter that is not sent read as null, zero or false.
  ModelZero(P, sizeof(*P));
  uint32_t I = Call.ParamBegin;
  if (!IsUinteger(L, I) || L.T[I].Value > 0xFFFFFFFFu) return "HostSessionID is not an unsigned integer";
  P->HostSessionId = (uint32_t)L.T[I].Value;
  if (!IsUidAtom(L, I + 1)) return "SPID is not a UID";
  P->Spid = AtomData(L, I + 1);
  if (!IsUinteger(L, I + 2) || L.T[I + 2].Value > 1) return "Write is not a boolean";
  P->Write = L.T[I + 2].Value == 1;
  I += 3;
  // Names must rise strictly, and -1 lets the first one be 0. The sequence 0, 3, 5 passes, while
  // 3, 0 and 3, 3 are refused. A name too large for a signed 64-bit number turns negative in the
  // cast and is refused as well.
  int64_t LastName = -1;
  while (I < Call.ParamEnd) {
    if (!IsControl(L, I, kTokStartName)) return "positional parameter after the required ones";
    if (!IsUinteger(L, I + 1)) return "optional parameter named by something other than its number";
    uint64_t Name = L.T[I + 1].Value;
    if ((int64_t)Name <= LastName) return "optional parameters out of order or repeated";
    LastName = (int64_t)Name;
    uint32_t V = I + 2;
    switch (Name) {
      case 0:  // HostChallenge
        if (V >= L.Count || L.T[V].Kind != kTokenBytes) return "HostChallenge is not a byte sequence";
        P->HasChallenge = true;
        P->Challenge = AtomData(L, V);
        P->ChallengeLength = L.T[V].Length;
        break;
      case 3:  // HostSigningAuthority
        if (!IsUidAtom(L, V)) return "HostSigningAuthority is not a UID";
        P->SigningAuthority = AtomData(L, V);
        break;
      // These three are checked for their type and then dropped, as StartParams has no place for
      // them.
      case 5:
      case 6:
      case 7:  // SessionTimeout, TransTimeout, InitialCredit
        if (!IsUinteger(L, V)) return "time-out or credit is not an unsigned integer";
        break;
      default:
        return "exchange authorities, certificates and signed hashes are not supported";
    }
    I = SkipValue(L, I);
  }
  return nullptr;
}

// Runs before ReadStartParams, so the trace shows a malformed call too. Anything without a known
// number from 0 to 8 is traced as it stands, and that bound also keeps the index inside Names.
void LogStartSession(DriveModel *M, const CallView &Call) {
  const TokenList &L = M->Tokens;
  TextLog *T = &M->Trace;
  uint32_t I = LogStartSessionHead(M, Call);
  const char *Names[] = {"HostChallenge",   "HostExchangeAuthority", "HostExchangeCert",
                         "HostSigningAuthority", "HostSigningCert", "SessionTimeout",
                         "TransTimeout",    "InitialCredit",         "SignedHash"};
  while (I < Call.ParamEnd) {
    if (IsControl(L, I, kTokStartName) && IsUinteger(L, I + 1) && L.T[I + 1].Value <= 8) {
      LogText(T, " ");
      LogText(T, Names[L.T[I + 1].Value]);
      LogText(T, "=");
      // The flag is raised for name 0, the HostChallenge, in the same way as DoSet raises it for a
      // PIN.
      LogValue(M, I + 2, L.T[I + 1].Value == 0);
    } else {
      LogText(T, " ");
      LogValue(M, I, true);
    }
    I = SkipValue(L, I);
  }
  LogEndLine(T);
}

// Parses, picks the SP, checks for a free session, resolves the authority and only then compares
// the credential. Each step answers its own refusal and returns, so exactly one response is queued
// by this path.
void HandleStartSession(DriveModel *M, const CallView &Call) {
  if (M->Config.Ssc == kSscEnterprise) return HandleEnterpriseStartSession(M, Call);
  LogStartSession(M, Call);
  StartParams P;
  const char *Why = ReadStartParams(M, Call, &P);
  if (Why != nullptr) return AnswerSmFailure(M, uid::SyncSession, kStInvalidParameter, Why);

  uint8_t Sp;
  if (ModelEqual(P.Spid, uid::AdminSp.B, 8)) {
    Sp = kSpAdmin;
  } else if (ModelEqual(P.Spid, uid::LockingSp.B, 8)) {
    Sp = kSpLocking;
    if (M->LockingLifeCycle != 9 || M->Config.Ssc == kSscNone)
      return AnswerSmFailure(M, uid::SyncSession, kStInvalidParameter, "the Locking SP is not active");
  } else {
    return AnswerSmFailure(M, uid::SyncSession, kStInvalidParameter, "no such SP");
  }

  // Comes before the credential check, so a call refused as busy costs the authority no try.
  if (SessionsBusy(M, Sp, P.Write))
    return AnswerSmFailure(M, uid::SyncSession, kStSpBusy, "a session is already open");

  uint8_t Anybody = Sp == kSpAdmin ? kAuthAdminAnybody : kAuthLockingAnybody;
  // Without a HostSigningAuthority the session runs as the SP's Anybody. That needs no credential,
  // so CheckCredential is skipped for it and no try counter changes.
  uint8_t Authority = Anybody;
  if (P.SigningAuthority != nullptr) {
    Authority = FindAuthority(Sp, P.SigningAuthority);
    if (Authority == kAuthNone)
      return AnswerSmFailure(M, uid::SyncSession, kStInvalidParameter, "no such authority in this SP");
  } else if (P.HasChallenge) {
    return AnswerSmFailure(M, uid::SyncSession, kStInvalidParameter, "HostChallenge without HostSigningAuthority");
  }
  if (Authority != Anybody) {
    const char *Refusal = nullptr;
    uint8_t Status = CheckCredential(M, &M->Authorities[Authority], AuthorityIsClass(Authority),
                                     Authority == kAuthSid, P.HasChallenge ? P.Challenge : nullptr,
                                     P.ChallengeLength, &Refusal);
    if (Status != kStSuccess) return AnswerSmFailure(M, uid::SyncSession, Status, Refusal);
  }
  AcceptSession(M, P.HostSessionId, Sp, Authority, P.Write, AuthorityName(Authority));
}

}  // namespace

// Entry point for calls outside a session. The counter goes up first, so calls answered by an
// injected fault are counted too. Faults are offered only for the two methods handled here, with a
// null session because none exists yet. Any other method is traced and reported as a violation,
// and no response is queued for it here.
void HandleSessionManagerCall(DriveModel *M, const CallView &Call) {
  M->Methods++;
  bool IsStart = ModelEqual(Call.Method, uid::StartSession.B, 8);
  bool IsProperties = ModelEqual(Call.Method, uid::Properties.B, 8);
  if ((IsStart || IsProperties) && AnswerInjectedFault(M, nullptr, Call, true)) return;
  if (IsProperties) return HandleProperties(M, Call);
  if (IsStart) return HandleStartSession(M, Call);
  LogText(&M->Trace, "-> session manager method ");
  LogUid(&M->Trace, kSpAdmin, Call.Method);
  LogEndLine(&M->Trace);
  Violation(M, "session manager method the host may not call");
}

}  // namespace sim
