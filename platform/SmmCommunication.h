// EFI_SMM_COMMUNICATION_PROTOCOL and the header every SMM message starts with.
#pragma once

#include "platform/Uefi.h"

struct EFI_SMM_COMMUNICATION_PROTOCOL;

// CommSize covers the header as well as the message, and the handler can change it on return.
typedef EFI_STATUS(EFIAPI *EFI_SMM_COMMUNICATE2)(const EFI_SMM_COMMUNICATION_PROTOCOL *This, VOID *CommBuffer,
                                                 UINTN *CommSize);

struct EFI_SMM_COMMUNICATION_PROTOCOL {
  EFI_SMM_COMMUNICATE2 Communicate;
};

struct EFI_SMM_COMMUNICATE_HEADER {
  EFI_GUID HeaderGuid;
  UINTN MessageLength;
  // Start of a message of MessageLength bytes. Size buffers from the offset of Data, 24, because
  // sizeof includes tail padding and gives 32.
  UINT8 Data[1];
};
static_assert(offsetof(EFI_SMM_COMMUNICATE_HEADER, MessageLength) == 16, "SMM header layout");
static_assert(offsetof(EFI_SMM_COMMUNICATE_HEADER, Data) == 24, "SMM header layout");
