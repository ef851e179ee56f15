// Token stream of a received SubPacket payload, read strictly, and the
// writer of response payloads.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "sim/drive/ModelUids.h"

namespace sim {

enum : uint8_t {
  kTokStartList = 0xF0,
  kTokEndList = 0xF1,
  kTokStartName = 0xF2,
  kTokEndName = 0xF3,
  kTokCall = 0xF8,
  kTokEndOfData = 0xF9,
  kTokEndOfSession = 0xFA,
  kTokEmpty = 0xFF,
};

enum TokenKind : uint8_t { kTokenInteger, kTokenBytes, kTokenControl };

struct Token {
  TokenKind Kind;
  uint8_t Control;  // the byte, for control tokens
  bool Signed;
  bool Wide;          // integer longer than 8 bytes: Value is not usable
  uint32_t Offset;    // of the data bytes in the payload
  uint32_t Length;    // data bytes
  uint64_t Value;     // integers
};

constexpr uint32_t kMaxTokens = 320;

struct TokenList {
  const uint8_t *Payload;
  uint32_t Count;
  Token T[kMaxTokens];
};

// Splits the payload into tokens (Empty tokens dropped). On a malformed
// stream returns false with the reason and the payload offset.
bool ReadTokens(const uint8_t *Payload, uint32_t Length, TokenList *Out, const char **Why, uint32_t *At);

bool IsControl(const TokenList &L, uint32_t I, uint8_t Control);
bool IsUidAtom(const TokenList &L, uint32_t I);  // 8-byte byte sequence
bool IsUidAtom(const TokenList &L, uint32_t I, const ModelUid &Uid);
bool IsUinteger(const TokenList &L, uint32_t I);  // unsigned integer that fits 64 bits
const uint8_t *AtomData(const TokenList &L, uint32_t I);
bool TextEquals(const TokenList &L, uint32_t I, const char *Text);  // byte sequence of exactly these characters

// Index after the value (atom, list or named value) that starts at I, or
// L.Count + 1 when the value is not closed.
uint32_t SkipValue(const TokenList &L, uint32_t I);

// Checks the grammar of a value sequence [Begin, End): atoms, balanced lists,
// and names holding exactly a name atom and one value.
bool CheckValues(const TokenList &L, uint32_t Begin, uint32_t End, const char **Why, uint32_t *At);

// Response payload writer over a fixed buffer; Overflow is sticky.
struct TokenWriter {
  uint8_t *Buffer;
  uint32_t Capacity;
  uint32_t Length;
  bool Overflow;
};

void WriterInit(TokenWriter *W, uint8_t *Buffer, uint32_t Capacity);
void PutToken(TokenWriter *W, uint8_t Byte);
void PutUint(TokenWriter *W, uint64_t Value);  // smallest atom form
void PutBytes(TokenWriter *W, const uint8_t *Data, uint32_t Length);
void PutUid(TokenWriter *W, const ModelUid &Uid);
void PutText(TokenWriter *W, const char *Text);  // byte sequence of the characters
void PutStatusList(TokenWriter *W, uint8_t Status);  // F9 F0 status 00 00 F1
void PutSmCallHead(TokenWriter *W, const ModelUid &Method);  // F8 SMUID Method: a session-manager call

}  // namespace sim
