// A tap in front of the firmware's own EFI_SMM_COMMUNICATION_PROTOCOL, for
// firmware with SMM: every Communicate call goes on to the firmware
// unchanged, and the tap logs it as the stand-in does, with the answer the
// firmware gave.
#pragma once

#include "efi/test/SmmStandIn.h"

// Finds the firmware's protocol and puts the tap in front of it; must run
// before drivesec.efi first communicates. EFI_NOT_FOUND without SMM.
[[nodiscard]] EFI_STATUS InstallSmmTap(SmmStandIn **Log);
