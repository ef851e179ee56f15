// The iSCSI target's PDU reading on any byte stream: PDUs taken one after
// another from the front, each within the bytes it was given and as long as
// its header says, and the text keys of login and text requests read from
// its data segment.
#include <cstring>

#include "sim/iscsi/IscsiPdu.h"
#include "tests/fuzz/DecoderFuzzing.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
  size_t At = 0;
  while (At < Size) {
    iscsi::Pdu P;
    size_t Consumed = 0;
    std::string Error;
    iscsi::ParseResult Result = iscsi::ParsePdu(Data + At, Size - At, &P, &Consumed, &Error);
    if (Result == iscsi::ParseResult::kMalformed) {
      if (Error.empty()) testsupport::Finding("IscsiPdu: a malformed PDU without a reason");
      return 0;
    }
    if (Result == iscsi::ParseResult::kNeedMore) return 0;
    if (Consumed < iscsi::kBhsSize || Consumed > Size - At) {
      testsupport::Finding("IscsiPdu: consumed %zu of the %zu bytes left", Consumed, Size - At);
    }
    if (P.Data.size() != iscsi::Be24(P.Bhs + 5) || P.Ahs.size() != P.Bhs[4] * 4u) {
      testsupport::Finding("IscsiPdu: segments of %zu and %zu bytes against the header", P.Ahs.size(), P.Data.size());
    }
    std::vector<uint8_t> Again = iscsi::Serialize(P);
    if (Again.size() != Consumed || std::memcmp(Again.data(), Data + At, iscsi::kBhsSize) != 0) {
      testsupport::Finding("IscsiPdu: %zu bytes read back as %zu", Consumed, Again.size());
    }
    if (P.Opcode() == iscsi::kOpLogin || P.Opcode() == iscsi::kOpText) {
      iscsi::TextKeys Keys;
      if (iscsi::ParseTextKeys(P.Data, &Keys).empty()) {
        std::vector<uint8_t> Written;
        for (const auto &KV : Keys) {
          if (KV.first.empty() || KV.first.size() > 63 || KV.second.size() > 8192) {
            testsupport::Finding("IscsiPdu: a key of %zu bytes with a value of %zu taken", KV.first.size(),
                                 KV.second.size());
          }
          iscsi::AppendTextKey(&Written, KV.first, KV.second);
        }
        if (Written.size() > P.Data.size()) testsupport::Finding("IscsiPdu: keys longer than their text");
      }
    }
    At += Consumed;
  }
  return 0;
}
