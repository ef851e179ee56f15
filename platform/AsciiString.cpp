#include "platform/AsciiString.h"

UINTN AsciiLengthBounded(const CHAR8 *String, UINTN Limit) {
  UINTN Length = 0;
  while (Length < Limit && String[Length] != 0) {
    Length++;
  }
  return Length;
}

BOOLEAN AsciiEqual(const CHAR8 *A, const CHAR8 *B) {
  UINTN I = 0;
  for (; A[I] != 0 && B[I] != 0; I++) {
    if (A[I] != B[I]) {
      return FALSE;
    }
  }
  // The loop ends at the first NUL in either string, so "ab" against "abc" compares 0 with 'c' and
  // gives FALSE.
  return A[I] == B[I];
}
