// How the trace shows statuses, values and sessions.
#include "sim/drive/Dispatch.h"

namespace sim {

const char *StatusName(uint8_t Status) {
  switch (Status) {
    case 0x00: return "SUCCESS";
    case 0x01: return "NOT_AUTHORIZED";
    case 0x03: return "SP_BUSY";
    case 0x04: return "SP_FAILED";
    case 0x05: return "SP_DISABLED";
    case 0x06: return "SP_FROZEN";
    case 0x07: return "NO_SESSIONS_AVAILABLE";
    case 0x0C: return "INVALID_PARAMETER";
    case 0x0F: return "TPER_MALFUNCTION";
    case 0x12: return "AUTHORITY_LOCKED_OUT";
    case 0x3F: return "FAIL";
    default: return "status";
  }
}

static bool Printable(const uint8_t *P, uint32_t N) {
  if (N == 0) return false;
  for (uint32_t I = 0; I < N; I++) {
    if (P[I] < 0x20 || P[I] > 0x7E) return false;
  }
  return true;
}

void LogValue(DriveModel *M, uint32_t Index, bool Secret) {
  const TokenList &L = M->Tokens;
  TextLog *Log = &M->Trace;
  if (Index >= L.Count) return;
  const Token &T = L.T[Index];
  if (T.Kind == kTokenInteger) {
    if (T.Wide) {
      LogText(Log, "<wide integer>");
    } else {
      LogDec(Log, T.Value);
    }
    return;
  }
  if (T.Kind == kTokenBytes) {
    const uint8_t *P = AtomData(L, Index);
    if (Secret) {
      LogText(Log, "<");
      LogDec(Log, T.Length);
      LogText(Log, " bytes>");
    } else if (T.Length == 8) {
      LogUid(Log, kSpLocking, P);
    } else if (Printable(P, T.Length)) {
      char Text[2] = {0, 0};
      LogText(Log, "\"");
      for (uint32_t I = 0; I < T.Length; I++) {
        Text[0] = (char)P[I];
        LogText(Log, Text);
      }
      LogText(Log, "\"");
    } else {
      LogText(Log, "[");
      LogBytes(Log, P, T.Length);
      LogText(Log, "]");
    }
    return;
  }
  if (T.Control == kTokStartList || T.Control == kTokStartName) {
    uint32_t End = SkipValue(L, Index);
    if (End > L.Count) return;
    LogText(Log, T.Control == kTokStartList ? "[" : "");
    uint32_t I = Index + 1;
    bool First = true;
    while (I < End - 1) {
      if (!First) LogText(Log, T.Control == kTokStartList ? ", " : "=");
      First = false;
      LogValue(M, I, Secret);
      I = SkipValue(L, I);
    }
    LogText(Log, T.Control == kTokStartList ? "]" : "");
  }
}

void LogSessionTag(DriveModel *M, uint32_t Tsn) {
  LogText(&M->Trace, "[TSN ");
  LogHex(&M->Trace, Tsn, 1);
  LogText(&M->Trace, "] ");
}

}  // namespace sim
