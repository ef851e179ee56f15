// EFI_SHELL_PARAMETERS_PROTOCOL: the UEFI Shell installs it on the image
// handle of every application it starts, with the command line split up.
#pragma once

#include "platform/Uefi.h"

struct EFI_SHELL_PARAMETERS_PROTOCOL {
  CHAR16 **Argv;
  UINTN Argc;
  VOID *StdIn;
  VOID *StdOut;
  VOID *StdErr;
};
static_assert(sizeof(EFI_SHELL_PARAMETERS_PROTOCOL) == 40, "shell parameters layout");

inline constexpr EFI_GUID kEfiShellParametersProtocolGuid = {
    0x752F3136, 0x4E16, 0x4FDC, {0xA2, 0x2A, 0xE5, 0xF4, 0x68, 0x12, 0xF4, 0xCA}};
