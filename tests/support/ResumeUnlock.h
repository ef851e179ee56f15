// What the platform's SMM handler does for each drive on resume from S3,
// written independently of the driver: with nothing but a kept credential it
// finds the drive's base ComID by Level 0 discovery, opens a Locking SP
// session as Admin1 or User1, clears ReadLocked and WriteLocked of the global
// range in one Set and ends the session. Its own small TCG encoder and
// decoder, so a resume test proves the hand-off without the driver's code.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/StorageSecurityCommand.h"

namespace testsupport {

struct ResumeUnlockResult {
  EFI_STATUS Status = EFI_SUCCESS;
  std::string Failure;  // where it stopped; empty on success
};

// The credential is the password as the driver received it: the driver sends
// every password byte-reversed, so the handler reverses it too.
ResumeUnlockResult ResumeUnlock(EFI_STORAGE_SECURITY_COMMAND_PROTOCOL *Drive, uint32_t MediaId, bool Admin,
                                const std::string &Credential);

}  // namespace testsupport
