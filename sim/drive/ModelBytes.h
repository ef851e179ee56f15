// Byte helpers of the drive model. The model runs inside real firmware next
// to the driver, so it carries its own loops instead of boot services.
#pragma once

#include <stddef.h>
#include <stdint.h>

namespace sim {

inline void ModelCopy(uint8_t *Destination, const uint8_t *Source, size_t Length) {
  for (size_t I = 0; I < Length; I++) Destination[I] = Source[I];
}
inline void ModelZero(void *Destination, size_t Length) {
  volatile uint8_t *D = (volatile uint8_t *)Destination;
  for (size_t I = 0; I < Length; I++) D[I] = 0;
}
inline bool ModelEqual(const uint8_t *A, const uint8_t *B, size_t Length) {
  for (size_t I = 0; I < Length; I++) {
    if (A[I] != B[I]) return false;
  }
  return true;
}
inline uint16_t ModelBe16(const uint8_t *P) { return (uint16_t)((P[0] << 8) | P[1]); }
inline uint32_t ModelBe32(const uint8_t *P) {
  return ((uint32_t)P[0] << 24) | ((uint32_t)P[1] << 16) | ((uint32_t)P[2] << 8) | (uint32_t)P[3];
}
inline void ModelPutBe16(uint8_t *P, uint16_t V) {
  P[0] = (uint8_t)(V >> 8);
  P[1] = (uint8_t)V;
}
inline void ModelPutBe32(uint8_t *P, uint32_t V) {
  P[0] = (uint8_t)(V >> 24);
  P[1] = (uint8_t)(V >> 16);
  P[2] = (uint8_t)(V >> 8);
  P[3] = (uint8_t)V;
}
inline void ModelPutBe64(uint8_t *P, uint64_t V) {
  for (int I = 0; I < 8; I++) P[I] = (uint8_t)(V >> (56 - 8 * I));
}

}  // namespace sim
