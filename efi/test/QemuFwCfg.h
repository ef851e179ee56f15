// QEMU's firmware configuration device, through which the run script tells
// the application which firmware build it boots on (-fw_cfg name=...).
#pragma once

#include "platform/Uefi.h"

// Copies the named fw_cfg file, NUL-terminated, into Text (Capacity bytes
// with the NUL). FALSE when the device or the file is missing, or the file
// does not fit.
BOOLEAN ReadFwCfgFile(const char *Name, char *Text, UINTN Capacity);
