// The Enterprise SSC personality's names and lookups, shared by its session
// manager and SP method files.
#pragma once

#include "sim/drive/Dispatch.h"

namespace sim {

ModelUid EnterpriseAuthorityUid(uint8_t Id);
ModelUid EnterpriseCPinUid(uint8_t Id);
ModelUid EnterpriseBandUid(uint32_t Band);
// kAuthNone (or -1) when the UID names nothing of the Enterprise Locking SP.
uint8_t FindEnterpriseAuthority(const uint8_t *Uid);
uint8_t FindEnterpriseCPin(const uint8_t *Uid);  // the authority owning the row
int32_t FindEnterpriseBand(const uint8_t *Uid);
// The C_PIN row behind an authority (Admin SP slot or Enterprise id); null
// for Anybody and the classes.
AuthorityRow *EnterpriseCredentialRow(DriveModel *M, uint8_t Id);
const char *EnterpriseAuthorityName(uint8_t Id);
const char *EnterpriseCPinName(uint8_t Id);
const char *EnterpriseBandName(uint32_t Band);
// A name for the trace, or null.
const char *EnterpriseUidName(const uint8_t *Uid);

// Whether the session authenticated the authority.
bool SessionHolds(const ModelSession &S, uint8_t Id);

// RevertSP by the PSID: the whole TPer back to manufacture; closes the
// other Enterprise Locking SP sessions. Returns the extra not-ready polls.
uint32_t EnterpriseRevertTper(DriveModel *M, ModelSession *Reverting);

}  // namespace sim
