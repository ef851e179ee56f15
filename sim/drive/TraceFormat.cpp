// How the trace shows statuses, values and sessions.
#include "sim/drive/Dispatch.h"

namespace sim {

// The default text carries no number, so a caller that needs to tell unknown statuses apart has to
// log the value as well.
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

// Empty data counts as not printable, so it appears as [] and not as empty quotes.
static bool Printable(const uint8_t *P, uint32_t N) {
  if (N == 0) return false;
  for (uint32_t I = 0; I < N; I++) {
    if (P[I] < 0x20 || P[I] > 0x7E) return false;
  }
  return true;
}

// Prints one parsed value and calls itself for the members of lists and names. Secret is handed
// down, so byte sequences at any depth show only their length; integers are printed either way. An
// index past the list prints nothing.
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
      // Length decides before content: an 8-character text goes to LogUid and is not quoted.
      LogUid(Log, kSpLocking, P);
    } else if (Printable(P, T.Length)) {
      // LogText takes a terminated string, so each character travels in a two-byte one.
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
    // A value that is not closed prints nothing, not even its opening bracket.
    if (End > L.Count) return;
    LogText(Log, T.Control == kTokStartList ? "[" : "");
    uint32_t I = Index + 1;
    bool First = true;
    // End - 1 is the closing token. F0 01 02 F1 prints as [1, 2], and F2 01 05 F3 as 1=5. A stray
    // control token inside makes SkipValue return L.Count + 1, which also ends the loop.
    while (I < End - 1) {
      if (!First) LogText(Log, T.Control == kTokStartList ? ", " : "=");
      First = false;
      LogValue(M, I, Secret);
      I = SkipValue(L, I);
    }
    LogText(Log, T.Control == kTokStartList ? "]" : "");
  }
}

// Formats encoded bytes directly, without a TokenList, so M->Tokens is left alone. Names appear in
// braces here: F0 F2 03 05 F3 F1 prints as [{3, 5}].
void LogEncoded(TextLog *Log, const uint8_t *P, uint32_t Length) {
  uint32_t I = 0;
  bool NeedSeparator = false;
  while (I < Length) {
    uint8_t B = P[I];
    if (B == kTokStartList || B == kTokStartName) {
      if (NeedSeparator) LogText(Log, ", ");
      LogText(Log, B == kTokStartList ? "[" : "{");
      NeedSeparator = false;
      I++;
      continue;
    }
    if (B == kTokEndList || B == kTokEndName) {
      LogText(Log, B == kTokEndList ? "]" : "}");
      // A closed list or name counts as an item, so whatever follows it gets a comma, while a
      // further closing bracket does not.
      NeedSeparator = true;
      I++;
      continue;
    }
    if (NeedSeparator) LogText(Log, ", ");
    NeedSeparator = true;
    uint32_t Header = 0, N = 0;
    bool Bytes = false;
    if (B < 0x80) {
      LogDec(Log, B & 0x3F);
      I++;
      continue;
    } else if (B < 0xC0) {
      Header = 1;
      N = B & 0x0F;
      Bytes = (B & 0x20) != 0;
    } else if (B < 0xE0 && I + 1 < Length) {
      Header = 2;
      N = ((uint32_t)(B & 7) << 8) | P[I + 1];
      Bytes = (B & 0x10) != 0;
    } else {
      // Long atoms, other control tokens and a cut-off medium header end the output here, because
      // without a length the next token cannot be found.
      LogText(Log, "?");
      return;
    }
    // The header is known to fit, so this subtraction does not wrap, and D stays within the P
    // buffer for all N bytes.
    if (N > Length - I - Header) {
      LogText(Log, "?");
      return;
    }
    const uint8_t *D = P + I + Header;
    if (!Bytes && N <= 8) {
      uint64_t V = 0;
      for (uint32_t K = 0; K < N; K++) V = (V << 8) | D[K];
      LogDec(Log, V);
    } else if (N == 8) {
      LogUid(Log, kSpLocking, D);
    } else if (Printable(D, N)) {
      char Text[2] = {0, 0};
      LogText(Log, "\"");
      for (uint32_t K = 0; K < N; K++) {
        Text[0] = (char)D[K];
        LogText(Log, Text);
      }
      LogText(Log, "\"");
    } else {
      LogText(Log, "[");
      LogBytes(Log, D, N);
      LogText(Log, "]");
    }
    I += Header + N;
  }
}

// Opens a trace line, as in "[TSN 0x1001] "; the caller adds the text and ends the line.
void LogSessionTag(DriveModel *M, uint32_t Tsn) {
  LogText(&M->Trace, "[TSN ");
  LogHex(&M->Trace, Tsn, 1);
  LogText(&M->Trace, "] ");
}

}  // namespace sim
