// iSCSI PDUs as the target sees them: the 48-byte basic header segment, the
// additional header segments and the data segment, with every length checked
// before anything is read, and the text keys of login and text requests.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <utility>
#include <vector>

namespace iscsi {

constexpr size_t kBhsSize = 48;

// Opcodes, initiator to target.
enum : uint8_t {
  kOpNopOut = 0x00,
  kOpScsiCommand = 0x01,
  kOpTaskManagement = 0x02,
  kOpLogin = 0x03,
  kOpText = 0x04,
  kOpDataOut = 0x05,
  kOpLogout = 0x06,
  kOpSnack = 0x10,
};

// Opcodes, target to initiator.
enum : uint8_t {
  kOpNopIn = 0x20,
  kOpScsiResponse = 0x21,
  kOpTaskManagementResponse = 0x22,
  kOpLoginResponse = 0x23,
  kOpTextResponse = 0x24,
  kOpDataIn = 0x25,
  kOpLogoutResponse = 0x26,
  kOpR2t = 0x31,
  kOpReject = 0x3F,
};

constexpr uint32_t kReservedTag = 0xFFFFFFFF;

// The largest data segment the target accepts and announces
// (MaxRecvDataSegmentLength), and the largest AHS it reads.
constexpr uint32_t kMaxRecvDataSegment = 65536;
constexpr uint32_t kMaxAhsBytes = 1020;  // TotalAHSLength is one byte of 4-byte words

inline uint32_t Be16(const uint8_t *P) { return (uint32_t)P[0] << 8 | P[1]; }
inline uint32_t Be24(const uint8_t *P) { return (uint32_t)P[0] << 16 | (uint32_t)P[1] << 8 | P[2]; }
inline uint32_t Be32(const uint8_t *P) {
  return (uint32_t)P[0] << 24 | (uint32_t)P[1] << 16 | (uint32_t)P[2] << 8 | P[3];
}
inline uint64_t Be64(const uint8_t *P) { return (uint64_t)Be32(P) << 32 | Be32(P + 4); }
inline void PutBe16(uint8_t *P, uint32_t V) {
  P[0] = (uint8_t)(V >> 8);
  P[1] = (uint8_t)V;
}
inline void PutBe24(uint8_t *P, uint32_t V) {
  P[0] = (uint8_t)(V >> 16);
  P[1] = (uint8_t)(V >> 8);
  P[2] = (uint8_t)V;
}
inline void PutBe32(uint8_t *P, uint32_t V) {
  PutBe16(P, V >> 16);
  PutBe16(P + 2, V);
}
inline void PutBe64(uint8_t *P, uint64_t V) {
  PutBe32(P, (uint32_t)(V >> 32));
  PutBe32(P + 4, (uint32_t)V);
}

struct Pdu {
  uint8_t Bhs[kBhsSize] = {};
  std::vector<uint8_t> Ahs;
  std::vector<uint8_t> Data;  // without its padding

  uint8_t Opcode() const { return Bhs[0] & 0x3F; }
  bool Immediate() const { return (Bhs[0] & 0x40) != 0; }
  bool Final() const { return (Bhs[1] & 0x80) != 0; }
  uint32_t Itt() const { return Be32(Bhs + 16); }
};

// What the basic header says follows it.
struct PduLengths {
  uint32_t AhsBytes;
  uint32_t DataBytes;     // DataSegmentLength
  uint32_t PaddedData;    // rounded up to a multiple of 4
  size_t Total() const { return kBhsSize + AhsBytes + PaddedData; }
};

// Checks a basic header from the initiator: a known opcode, lengths within
// what the target accepts and what the opcode allows. Empty on success, else
// why the PDU is malformed.
std::string CheckHeader(const uint8_t *Bhs, PduLengths *Lengths);

enum class ParseResult { kComplete, kNeedMore, kMalformed };

// Takes one PDU from the front of Buffer (Size bytes): kComplete with Out
// filled and *Consumed set, kNeedMore when Size is short of it, kMalformed
// with *Error saying why.
ParseResult ParsePdu(const uint8_t *Buffer, size_t Size, Pdu *Out, size_t *Consumed, std::string *Error);

// Serialises a PDU from the target: DataSegmentLength set from Data, the data
// padded to 4 bytes.
std::vector<uint8_t> Serialize(const Pdu &P);

// Text keys ("key=value" each ending in a NUL). Empty on success, else why
// the text is refused (a key without '=', a missing final NUL, an empty or
// over-long key, a value over 8192 bytes, more than 256 keys).
using TextKeys = std::vector<std::pair<std::string, std::string>>;
std::string ParseTextKeys(const std::vector<uint8_t> &Data, TextKeys *Keys);
void AppendTextKey(std::vector<uint8_t> *Data, const std::string &Key, const std::string &Value);

}  // namespace iscsi
