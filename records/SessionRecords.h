// The two records every drive exchange runs on: the shared ComBuffer in which
// each ComPacket is built and received, and the SessionState with the
// StartSession parameters and the numbers of the session in progress.
// One instance of each serves all drives; exchanges never overlap.
#pragma once

#include "platform/Uefi.h"
#include "records/Uids.h"

constexpr UINTN kComBufferSize = 512;

struct SessionState {
  TcgUid InvokingUid;
  TcgUid MethodUid;
  UINT32 HostSessionID;
  UINT32 TperSessionNumber;  // 0: no session open
  UINT32 HostSessionNumber;
  TcgUid SPID;
  UINT8 Write;
  UINT64 HostChallengeLength;
  const UINT8 *HostChallenge;  // null: parameter absent
  TcgUid HostExchangeAuthority;
  UINT64 HostExchangeCertLength;
  const UINT8 *HostExchangeCert;
  TcgUid HostSigningAuthority;  // all zero: absent
  UINT64 HostSigningCertLength;
  const UINT8 *HostSigningCert;
  const UINT64 *SessionTimeout;
  // While set, ReceiveComPacket polls 10 x this value times.
  const UINT32 *TransTimeout;
  const UINT64 *InitialCredit;
  UINT64 SignedHashLength;
  const UINT8 *SignedHash;
};

// Allocated by the first drive bring-up and kept for the whole run.
extern SessionState *gSessionState;
extern UINT8 *gComBuffer;
extern UINTN gComBufferSize;

// Allocates whichever of the two records does not exist yet.
[[nodiscard]] EFI_STATUS EnsureSessionRecords();
// Forgets both records without freeing them (host tests start each case
// on a fresh simulated firmware).
void ForgetSessionRecords();
