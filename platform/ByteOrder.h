// Big-endian wire fields, read and written byte by byte (no casts into
// byte buffers: alignment and aliasing). Always inlined: the compiler makes
// most of them one load or store, cheaper than the call.
#pragma once

#include "platform/Uefi.h"

__attribute__((always_inline)) inline void WriteBe16(UINT8 *P, UINT16 V) {
  P[0] = (UINT8)(V >> 8);
  P[1] = (UINT8)V;
}
__attribute__((always_inline)) inline void WriteBe32(UINT8 *P, UINT32 V) {
  P[0] = (UINT8)(V >> 24);
  P[1] = (UINT8)(V >> 16);
  P[2] = (UINT8)(V >> 8);
  P[3] = (UINT8)V;
}
__attribute__((always_inline)) inline UINT16 ReadBe16(const UINT8 *P) { return (UINT16)((P[0] << 8) | P[1]); }
__attribute__((always_inline)) inline UINT32 ReadBe32(const UINT8 *P) {
  return ((UINT32)P[0] << 24) | ((UINT32)P[1] << 16) | ((UINT32)P[2] << 8) | (UINT32)P[3];
}
__attribute__((always_inline)) inline void WriteLe16(UINT8 *P, UINT16 V) {
  P[0] = (UINT8)V;
  P[1] = (UINT8)(V >> 8);
}
__attribute__((always_inline)) inline void WriteLe32(UINT8 *P, UINT32 V) {
  P[0] = (UINT8)V;
  P[1] = (UINT8)(V >> 8);
  P[2] = (UINT8)(V >> 16);
  P[3] = (UINT8)(V >> 24);
}
__attribute__((always_inline)) inline void WriteLe64(UINT8 *P, UINT64 V) {
  WriteLe32(P, (UINT32)V);
  WriteLe32(P + 4, (UINT32)(V >> 32));
}
__attribute__((always_inline)) inline UINT16 ReadLe16(const UINT8 *P) { return (UINT16)(P[0] | (P[1] << 8)); }
__attribute__((always_inline)) inline UINT32 ReadLe32(const UINT8 *P) {
  return (UINT32)P[0] | ((UINT32)P[1] << 8) | ((UINT32)P[2] << 16) | ((UINT32)P[3] << 24);
}
__attribute__((always_inline)) inline UINT64 ReadLe64(const UINT8 *P) { return (UINT64)ReadLe32(P) | ((UINT64)ReadLe32(P + 4) << 32); }
