/*
 * Issues the port read and the spin hint as single inline instructions, marked volatile so that
 * repeated reads in a polling loop are not merged or dropped.
 */
#include "platform/PortIo.h"

UINT32 IoRead32(UINT16 Port) {
  UINT32 Value;
  __asm__ __volatile__("inl %w1, %0" : "=a"(Value) : "Nd"(Port));
  return Value;
}

void CpuPause() { __asm__ __volatile__("pause"); }
