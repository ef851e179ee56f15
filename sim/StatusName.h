// The name of an EFI_STATUS, for the host programs' reports.
#pragma once

#include "platform/Uefi.h"

namespace sim {

const char *StatusName(EFI_STATUS Status);

}  // namespace sim
