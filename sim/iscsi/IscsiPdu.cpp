/*
 * Checks and splits the bytes of an incoming PDU, builds those of an outgoing one, and reads and
 * writes key=value text. CheckHeader needs the 48-byte header alone, so a reader can learn the
 * full length before fetching the rest. ParsePdu runs the same check, waits until Size covers the
 * total, and walks the AHS chain before it copies anything. Refusals come back as text, and an
 * empty string means success.
 */
#include "sim/iscsi/IscsiPdu.h"

namespace iscsi {

namespace {

constexpr size_t kMaxKeys = 256;
constexpr size_t kMaxKeyName = 63;
constexpr size_t kMaxValue = 8192;

// The AHS chain: each segment a 2-byte length (of what follows its type byte
// and reserved byte), padded to 4 bytes, exactly filling the total.
std::string CheckAhsChain(const uint8_t *Ahs, uint32_t Bytes) {
  uint32_t At = 0;
  while (At < Bytes) {
    if (Bytes - At < 4) return "an additional header shorter than its own header";
    uint32_t Length = Be16(Ahs + At);
    // A Length of 5 is padded to 8, so that segment takes 12 bytes with its 4-byte header. The
    // test above keeps Bytes - At - 4 from wrapping below zero.
    uint32_t Padded = (Length + 3) & ~3u;
    if (Length == 0 || Padded > Bytes - At - 4) return "an additional header longer than the headers' total";
    At += 4 + Padded;
  }
  return {};
}

}  // namespace

std::string CheckHeader(const uint8_t *Bhs, PduLengths *Lengths) {
  // The lengths are filled in before any check, so they are set even when the header is then
  // refused.
  Lengths->AhsBytes = (uint32_t)Bhs[4] * 4;
  Lengths->DataBytes = Be24(Bhs + 5);
  Lengths->PaddedData = (Lengths->DataBytes + 3) & ~3u;
  uint8_t Opcode = Bhs[0] & 0x3F;
  if ((Bhs[0] & 0x80) != 0) return "reserved bit 7 of the opcode byte is set";
  if (Lengths->DataBytes > kMaxRecvDataSegment) return "a data segment longer than MaxRecvDataSegmentLength";
  bool AhsAllowed = false;
  bool DataAllowed = true;
  switch (Opcode) {
    case kOpScsiCommand:
      AhsAllowed = true;
      break;
    case kOpNopOut:
    case kOpLogin:
    case kOpText:
    case kOpDataOut:
      break;
    case kOpTaskManagement:
    case kOpLogout:
    case kOpSnack:
      DataAllowed = false;
      break;
    default:
      return "an opcode an initiator does not send";
  }
  if (Lengths->AhsBytes != 0 && !AhsAllowed) return "additional headers on a PDU that has none";
  if (Lengths->DataBytes != 0 && !DataAllowed) return "a data segment on a PDU that has none";
  if (Opcode == kOpLogin && (Bhs[0] & 0x40) == 0) return "a login request without the immediate bit";
  return {};
}

ParseResult ParsePdu(const uint8_t *Buffer, size_t Size, Pdu *Out, size_t *Consumed, std::string *Error) {
  if (Size < kBhsSize) return ParseResult::kNeedMore;
  PduLengths Lengths;
  std::string Why = CheckHeader(Buffer, &Lengths);
  if (!Why.empty()) {
    *Error = Why;
    return ParseResult::kMalformed;
  }
  if (Size < Lengths.Total()) return ParseResult::kNeedMore;
  Why = CheckAhsChain(Buffer + kBhsSize, Lengths.AhsBytes);
  if (!Why.empty()) {
    *Error = Why;
    return ParseResult::kMalformed;
  }
  for (size_t I = 0; I < kBhsSize; I++) Out->Bhs[I] = Buffer[I];
  const uint8_t *Ahs = Buffer + kBhsSize;
  Out->Ahs.assign(Ahs, Ahs + Lengths.AhsBytes);
  const uint8_t *Data = Ahs + Lengths.AhsBytes;
  Out->Data.assign(Data, Data + Lengths.DataBytes);
  *Consumed = Lengths.Total();
  return ParseResult::kComplete;
}

std::vector<uint8_t> Serialize(const Pdu &P) {
  std::vector<uint8_t> Out(P.Bhs, P.Bhs + kBhsSize);
  // The byte counts 4-byte words, so P.Ahs must already be a multiple of 4 long. The data length
  // leaves the padding out.
  Out[4] = (uint8_t)(P.Ahs.size() / 4);
  PutBe24(Out.data() + 5, (uint32_t)P.Data.size());
  Out.insert(Out.end(), P.Ahs.begin(), P.Ahs.end());
  Out.insert(Out.end(), P.Data.begin(), P.Data.end());
  // Pads with zeros: a header and 5 bytes of data, 53 in all, become 56.
  Out.resize((Out.size() + 3) & ~(size_t)3, 0);
  return Out;
}

std::string ParseTextKeys(const std::vector<uint8_t> &Data, TextKeys *Keys) {
  // After a refusal Keys still holds the pairs read before the bad one. Repeated keys are all
  // kept, in order.
  Keys->clear();
  if (Data.empty()) return {};
  if (Data.back() != 0) return "text that does not end in a NUL";
  size_t At = 0;
  while (At < Data.size()) {
    size_t End = At;
    while (Data[End] != 0) End++;  // the final NUL stops this
    std::string Pair(Data.begin() + (long)At, Data.begin() + (long)End);
    At = End + 1;
    if (Pair.empty()) continue;  // padding NULs between keys
    // The first '=' splits the pair, so a value may contain more of them.
    size_t Equals = Pair.find('=');
    if (Equals == std::string::npos) return "a text key without '='";
    if (Equals == 0 || Equals > kMaxKeyName) return "an empty or over-long key name";
    if (Pair.size() - Equals - 1 > kMaxValue) return "a key value over 8192 bytes";
    if (Keys->size() == kMaxKeys) return "more than 256 keys";
    Keys->emplace_back(Pair.substr(0, Equals), Pair.substr(Equals + 1));
  }
  return {};
}

void AppendTextKey(std::vector<uint8_t> *Data, const std::string &Key, const std::string &Value) {
  Data->insert(Data->end(), Key.begin(), Key.end());
  Data->push_back('=');
  Data->insert(Data->end(), Value.begin(), Value.end());
  Data->push_back(0);
}

}  // namespace iscsi
