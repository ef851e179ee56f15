/*
 * Formats bytes as two-digit lowercase hex separated by single spaces; no bytes give an empty
 * string.
 */
#include "sim/HexText.h"

#include <cstdio>

namespace sim {

std::string Hex(const void *Data, size_t Length) {
  std::string Out;
  const uint8_t *Bytes = (const uint8_t *)Data;
  for (size_t I = 0; I < Length; I++) {
    // Holds a space, two digits and the terminator.
    char Byte[4];
    std::snprintf(Byte, sizeof(Byte), I == 0 ? "%02x" : " %02x", Bytes[I]);
    Out += Byte;
  }
  return Out;
}

std::string Hex(const std::vector<uint8_t> &Bytes) { return Hex(Bytes.data(), Bytes.size()); }

}  // namespace sim
