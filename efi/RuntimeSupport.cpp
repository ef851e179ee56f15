// What the compiler may call in freestanding code: it lowers struct copies
// and zero fills to these. Written as plain byte loops that the compiler
// must not turn back into calls to themselves.
#include <stddef.h>

extern "C" {

__attribute__((no_builtin)) void *memset(void *Destination, int Value, size_t Count) {
  volatile unsigned char *D = (volatile unsigned char *)Destination;
  while (Count-- != 0) {
    *D++ = (unsigned char)Value;
  }
  return Destination;
}

__attribute__((no_builtin)) void *memcpy(void *Destination, const void *Source, size_t Count) {
  volatile unsigned char *D = (volatile unsigned char *)Destination;
  const unsigned char *S = (const unsigned char *)Source;
  while (Count-- != 0) {
    *D++ = *S++;
  }
  return Destination;
}

__attribute__((no_builtin)) void *memmove(void *Destination, const void *Source, size_t Count) {
  volatile unsigned char *D = (volatile unsigned char *)Destination;
  const unsigned char *S = (const unsigned char *)Source;
  if (D < S) {
    while (Count-- != 0) {
      *D++ = *S++;
    }
  } else {
    D += Count;
    S += Count;
    while (Count-- != 0) {
      *--D = *--S;
    }
  }
  return Destination;
}

__attribute__((no_builtin)) int memcmp(const void *A, const void *B, size_t Count) {
  const unsigned char *X = (const unsigned char *)A;
  const unsigned char *Y = (const unsigned char *)B;
  for (; Count != 0; Count--, X++, Y++) {
    if (*X != *Y) {
      return *X < *Y ? -1 : 1;
    }
  }
  return 0;
}

// The UEFI ABI marks images that use floating point; nothing here does, but
// the linker looks for the symbol when the compiler emits references.
int _fltused = 0;
}
