// What a firmware component does with a drive through drivesec's per-drive
// protocols, step by step, each step checked against the drive model.
#pragma once

#include "efi/test/TestDrives.h"

// Prints "step: What Drive", runs nothing; the drive's trace follows after
// the step with ShowSimDiskTrace.
void BeginStep(TestDrive *Drive, const char *What);

// Attaches through the registration protocol and checks what a new
// attachment must show: both protocols on the handle, the record's slot,
// the drive description that reached SMM. Expected is the attach status.
void AttachAndCheck(TestDrive *Drive, EFI_STATUS Expected);

// The lifecycle from a new drive to a PSID-reverted one: status, provision,
// unlock as administrator and as user, power cycle, TPer reset at
// re-attach, revert, Block SID, provision again, PSID revert.
void RunLifecycle(TestDrive *Drive);

// For the drive kept for after ReadyToBoot: provisioned and locked again.
void ProvisionAndLock(TestDrive *Drive);
// After ReadyToBoot: the drive still unlocks and re-attaches, and nothing
// more reaches SMM; then a PSID revert returns it to its factory state.
void RunAfterReadyToBoot(TestDrive *Drive);

// The drive's model recorded no protocol violation.
void CheckNoViolations(TestDrive *Drive);
