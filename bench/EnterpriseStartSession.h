// The StartSession an Enterprise drive takes with the credential in it: the
// parameters named "HostChallenge" and "HostSigningAuthority", so the session
// opens authenticated and needs no Authenticate after it. The driver's own
// Enterprise sessions authenticate afterwards, and its StartSession names
// that parameter "Challenge"; the cost bench builds this form itself, from
// the message writer and token appends, for the Enterprise floors.
#pragma once

#include "platform/Uefi.h"
#include "records/DriveContext.h"
#include "records/Uids.h"

namespace perf {

// Fills the shared SessionState, sends the call (the credential goes out
// byte-reversed, as every credential does; the sent call is wiped) and reads
// the SyncSession into the SessionState.
[[nodiscard]] EFI_STATUS StartEnterpriseSession(DriveContext *Context, TcgUid Sp, TcgUid Authority,
                                                const UINT8 *Credential, UINT64 CredentialLength);

}  // namespace perf
