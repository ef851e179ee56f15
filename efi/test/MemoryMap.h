// Which memory type the firmware's memory map gives an address.
#pragma once

#include "platform/Uefi.h"

// FALSE when the map cannot be read or no descriptor covers the address.
BOOLEAN MemoryTypeOf(UINT64 Address, UINT32 *Type);
