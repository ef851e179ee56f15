// An Enterprise-only drive in real firmware: attached, provisioned, locked
// across a power cycle, unlocked, its password changed and PSID-reverted
// through the installed protocols.
#pragma once

#include "efi/test/TestDrives.h"

// Makes the drive a kind-1 record on port Port of Controller's SATA
// controller, with an Enterprise drive model behind it.
bool SetUpEnterpriseDrive(TestDrive *Drive, const PciDevice &Controller, UINT16 Port);

void RunEnterpriseLifecycle(TestDrive *Drive);
