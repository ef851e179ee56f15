/*
 * Tests UIDs byte by byte, returning at the first byte that settles the answer as FALSE.
 */
#include "records/Uids.h"

BOOLEAN UidEqual(const TcgUid &A, const TcgUid &B) {
  for (UINTN I = 0; I < sizeof(A.Bytes); I++) {
    if (A.Bytes[I] != B.Bytes[I]) {
      return FALSE;
    }
  }
  return TRUE;
}

BOOLEAN UidIsZero(const TcgUid &A) {
  for (UINTN I = 0; I < sizeof(A.Bytes); I++) {
    if (A.Bytes[I] != 0) {
      return FALSE;
    }
  }
  return TRUE;
}
