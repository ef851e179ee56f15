/*
 * Splits a received payload into a flat token list, offers tests and navigation over that list by
 * index, and writes response payloads. ReadTokens comes first and checks single tokens only;
 * SkipValue and CheckValues then deal with nesting. Tokens refer to the payload by offset, so the
 * payload has to outlive the list. The writer functions all go through PutRaw, which keeps the
 * bounds and the sticky Overflow flag.
 */
#include "sim/drive/Tokens.h"

#include "sim/drive/ModelBytes.h"

namespace sim {

// At follows the start of the token being read, so on failure it names the offending one. Tokens
// before it stay in Out.
bool ReadTokens(const uint8_t *Payload, uint32_t Length, TokenList *Out, const char **Why, uint32_t *At) {
  Out->Payload = Payload;
  Out->Count = 0;
  uint32_t P = 0;
  while (P < Length) {
    uint8_t B = Payload[P];
    *At = P;
    if (B == kTokEmpty) {
      P++;
      continue;
    }
    if (Out->Count == kMaxTokens) {
      *Why = "more tokens than the drive accepts in one call";
      return false;
    }
    // The slot is filled in place but counts as part of the list only once Count is raised, after
    // the token has passed its checks.
    Token &T = Out->T[Out->Count];
    T.Control = 0;
    T.Signed = false;
    T.Wide = false;
    T.Value = 0;
    uint32_t Header = 0;
    uint32_t DataLength = 0;
    // The value sits in the low six bits and is not sign-extended: 0x45 gives Signed with Value 5.
    if (B < 0x80) {  // tiny atom
      T.Kind = kTokenInteger;
      T.Signed = (B & 0x40) != 0;
      T.Offset = P;
      T.Length = 1;
      T.Value = B & 0x3F;
      Out->Count++;
      P++;
      // The header alone gives kind, sign and length: 0xA8 announces a byte sequence of 8 bytes.
      continue;
    } else if (B < 0xC0) {  // short atom
      Header = 1;
      DataLength = B & 0x0F;
      T.Kind = (B & 0x20) ? kTokenBytes : kTokenInteger;
      T.Signed = (B & 0x10) != 0;
    } else if (B < 0xE0) {  // medium atom
      Header = 2;
      if (Length - P < 2) {
        *Why = "medium atom header cut off";
        return false;
      }
      // The length has 11 bits, three from the first byte: D0 20 is a byte sequence of 32 bytes.
      DataLength = ((uint32_t)(B & 0x07) << 8) | Payload[P + 1];
      T.Kind = (B & 0x10) ? kTokenBytes : kTokenInteger;
      T.Signed = (B & 0x08) != 0;
    } else if (B < 0xE4) {  // long atom
      Header = 4;
      if (Length - P < 4) {
        *Why = "long atom header cut off";
        return false;
      }
      DataLength = ((uint32_t)Payload[P + 1] << 16) | ((uint32_t)Payload[P + 2] << 8) | Payload[P + 3];
      T.Kind = (B & 0x02) ? kTokenBytes : kTokenInteger;
      T.Signed = (B & 0x01) != 0;
    } else if ((B >= 0xF0 && B <= 0xF3) || (B >= 0xF8 && B <= 0xFA)) {
      T.Kind = kTokenControl;
      T.Control = B;
      T.Offset = P;
      T.Length = 0;
      Out->Count++;
      P++;
      continue;
    } else {
      *Why = "reserved token";
      return false;
    }
    // The header is known to fit by now, so the subtraction cannot wrap, whereas adding DataLength
    // to P could run past the end unnoticed.
    if (DataLength > Length - P - Header) {
      *Why = "atom runs past the SubPacket payload";
      return false;
    }
    T.Offset = P + Header;
    T.Length = DataLength;
    if (T.Kind == kTokenInteger) {
      // Over 8 bytes the value would not fit; Wide makes IsUinteger refuse the token instead of
      // using a cut-off number.
      if (DataLength > 8) {
        T.Wide = true;
      } else {
        for (uint32_t I = 0; I < DataLength; I++) T.Value = (T.Value << 8) | Payload[T.Offset + I];
      }
    }
    Out->Count++;
    P += Header + DataLength;
  }
  return true;
}

bool IsControl(const TokenList &L, uint32_t I, uint8_t Control) {
  return I < L.Count && L.T[I].Kind == kTokenControl && L.T[I].Control == Control;
}

bool IsUidAtom(const TokenList &L, uint32_t I) {
  return I < L.Count && L.T[I].Kind == kTokenBytes && L.T[I].Length == 8;
}

bool IsUidAtom(const TokenList &L, uint32_t I, const ModelUid &Uid) {
  return IsUidAtom(L, I) && ModelEqual(L.Payload + L.T[I].Offset, Uid.B, 8);
}

bool IsUinteger(const TokenList &L, uint32_t I) {
  return I < L.Count && L.T[I].Kind == kTokenInteger && !L.T[I].Signed && !L.T[I].Wide;
}

const uint8_t *AtomData(const TokenList &L, uint32_t I) { return L.Payload + L.T[I].Offset; }

bool TextEquals(const TokenList &L, uint32_t I, const char *Text) {
  if (I >= L.Count || L.T[I].Kind != kTokenBytes) return false;
  uint32_t N = 0;
  while (Text[N] != 0) N++;
  return N == L.T[I].Length && ModelEqual(AtomData(L, I), (const uint8_t *)Text, N);
}

// The failure result L.Count + 1 differs from L.Count, which is the valid answer for a value that
// ends the list.
uint32_t SkipValue(const TokenList &L, uint32_t I) {
  if (I >= L.Count) return L.Count + 1;
  if (L.T[I].Kind != kTokenControl) return I + 1;
  uint8_t Open = L.T[I].Control;
  if (Open != kTokStartList && Open != kTokStartName) return L.Count + 1;
  // Lists and names share one depth counter, so the end is found by nesting alone. CheckValue is
  // what matches an end token to its kind.
  uint32_t Depth = 0;
  for (uint32_t J = I; J < L.Count; J++) {
    if (L.T[J].Kind != kTokenControl) continue;
    uint8_t C = L.T[J].Control;
    if (C == kTokStartList || C == kTokStartName) Depth++;
    if (C == kTokEndList || C == kTokEndName) {
      if (--Depth == 0) return J + 1;
    }
  }
  return L.Count + 1;
}

// One value at I; returns the index after it, or 0 on a grammar fault.
static uint32_t CheckValue(const TokenList &L, uint32_t I, uint32_t End, const char **Why, uint32_t *At) {
  if (I >= End) {
    *Why = "value missing";
    return 0;
  }
  // For an atom, Offset is that of its data, after the header, so At points there and not at the
  // header byte.
  const Token &T = L.T[I];
  *At = T.Offset;
  if (T.Kind != kTokenControl) return I + 1;
  if (T.Control == kTokStartList) {
    uint32_t J = I + 1;
    // Nested values are checked by recursion, whose depth is bounded by the kMaxTokens entries of
    // the list. Zero can signal a fault because a good result is at least I + 1.
    while (J < End && !IsControl(L, J, kTokEndList)) {
      J = CheckValue(L, J, End, Why, At);
      if (J == 0) return 0;
    }
    if (J >= End) {
      *Why = "list not closed";
      return 0;
    }
    return J + 1;
  }
  if (T.Control == kTokStartName) {
    if (I + 1 >= End || L.T[I + 1].Kind == kTokenControl) {
      *Why = "name without a name atom";
      return 0;
    }
    // For F2 01 05 F3 at I, the name atom is I + 1, the value I + 2, the end token I + 3, and the
    // result I + 4.
    uint32_t J = CheckValue(L, I + 2, End, Why, At);
    if (J == 0) return 0;
    if (!IsControl(L, J, kTokEndName)) {
      *Why = "name not closed after one value";
      *At = J < L.Count ? L.T[J].Offset : 0;
      return 0;
    }
    return J + 1;
  }
  *Why = "control token where a value belongs";
  return 0;
}

bool CheckValues(const TokenList &L, uint32_t Begin, uint32_t End, const char **Why, uint32_t *At) {
  for (uint32_t I = Begin; I < End;) {
    I = CheckValue(L, I, End, Why, At);
    if (I == 0) return false;
  }
  return true;
}

void WriterInit(TokenWriter *W, uint8_t *Buffer, uint32_t Capacity) {
  W->Buffer = Buffer;
  W->Capacity = Capacity;
  W->Length = 0;
  W->Overflow = false;
}

// A piece is stored whole or not at all. Length never exceeds Capacity, so the subtraction cannot
// wrap. Once Overflow is set, later and smaller pieces are refused too, which prevents a payload
// with a gap in the middle.
static void PutRaw(TokenWriter *W, const uint8_t *Data, uint32_t Length) {
  if (W->Overflow || Length > W->Capacity - W->Length) {
    W->Overflow = true;
    return;
  }
  ModelCopy(W->Buffer + W->Length, Data, Length);
  W->Length += Length;
}

void PutToken(TokenWriter *W, uint8_t Byte) { PutRaw(W, &Byte, 1); }

// Picks the shortest header that holds the length: 8 bytes of data get A8, 32 bytes get D0 20.
static void PutAtomHeader(TokenWriter *W, uint32_t Length, bool Bytes) {
  uint8_t H[4];
  if (Length <= 15) {
    H[0] = (uint8_t)(0x80 | (Bytes ? 0x20 : 0) | Length);
    PutRaw(W, H, 1);
  } else if (Length <= 2047) {
    H[0] = (uint8_t)(0xC0 | (Bytes ? 0x10 : 0) | (Length >> 8));
    H[1] = (uint8_t)Length;
    PutRaw(W, H, 2);
  } else {
    H[0] = (uint8_t)(0xE0 | (Bytes ? 0x02 : 0));
    H[1] = (uint8_t)(Length >> 16);
    H[2] = (uint8_t)(Length >> 8);
    H[3] = (uint8_t)Length;
    PutRaw(W, H, 4);
  }
}

// Values up to 63 are a single tiny atom. Larger ones use as many big-endian bytes as they need:
// 300 is 0x012C, so N is 2 and the output is 82 01 2C.
void PutUint(TokenWriter *W, uint64_t Value) {
  if (Value < 0x40) {
    PutToken(W, (uint8_t)Value);
    return;
  }
  uint8_t Data[8];
  uint32_t N = 0;
  for (uint64_t V = Value; V != 0; V >>= 8) N++;
  for (uint32_t I = 0; I < N; I++) Data[I] = (uint8_t)(Value >> (8 * (N - 1 - I)));
  PutAtomHeader(W, N, false);
  PutRaw(W, Data, N);
}

void PutBytes(TokenWriter *W, const uint8_t *Data, uint32_t Length) {
  PutAtomHeader(W, Length, true);
  PutRaw(W, Data, Length);
}

void PutUid(TokenWriter *W, const ModelUid &Uid) { PutBytes(W, Uid.B, 8); }

void PutText(TokenWriter *W, const char *Text) {
  uint32_t N = 0;
  while (Text[N] != 0) N++;
  PutBytes(W, (const uint8_t *)Text, N);
}

void PutStatusList(TokenWriter *W, uint8_t Status) {
  PutToken(W, kTokEndOfData);
  PutToken(W, kTokStartList);
  // PutUint keeps the status a valid atom even if it is above 63; the two zeros after it are tiny
  // atoms already.
  PutUint(W, Status);
  PutToken(W, 0);
  PutToken(W, 0);
  PutToken(W, kTokEndList);
}

void PutSmCallHead(TokenWriter *W, const ModelUid &Method) {
  PutToken(W, kTokCall);
  PutUid(W, uid::Smuid);
  PutUid(W, Method);
}

}  // namespace sim
