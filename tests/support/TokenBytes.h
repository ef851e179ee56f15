// Hand-typed token streams: joining pieces, a text as the atom a drive sends,
// and a received ComPacket around a payload.
#pragma once

#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <vector>

#include "records/SessionRecords.h"

namespace testsupport {

using Bytes = std::vector<uint8_t>;

inline Bytes Concat(std::initializer_list<Bytes> Parts) {
  Bytes All;
  for (const Bytes &Part : Parts) All.insert(All.end(), Part.begin(), Part.end());
  return All;
}

// A text as a byte-sequence atom: short up to 15 characters, medium above.
inline Bytes TextAtom(const char *S) {
  size_t N = std::strlen(S);
  Bytes Out = N <= 15 ? Bytes{(uint8_t)(0xA0 | N)} : Bytes{0xD0, (uint8_t)N};
  Out.insert(Out.end(), S, S + N);
  return Out;
}

// A received ComPacket: the payload at offset 56 and its SubPacket Length at
// offset 52, the payload's own length unless told otherwise.
inline Bytes Response(const Bytes &Payload, int64_t DeclaredLength = -1, size_t BufferSize = kComBufferSize) {
  Bytes Buffer(BufferSize, 0);
  uint32_t Length = DeclaredLength < 0 ? (uint32_t)Payload.size() : (uint32_t)DeclaredLength;
  Buffer[52] = (uint8_t)(Length >> 24);
  Buffer[53] = (uint8_t)(Length >> 16);
  Buffer[54] = (uint8_t)(Length >> 8);
  Buffer[55] = (uint8_t)Length;
  for (size_t I = 0; I < Payload.size() && 56 + I < Buffer.size(); I++) Buffer[56 + I] = Payload[I];
  return Buffer;
}

}  // namespace testsupport
