// EFI_STORAGE_SECURITY_COMMAND_PROTOCOL: IF-SEND and IF-RECV to a drive.
#pragma once

#include "platform/Uefi.h"

struct EFI_STORAGE_SECURITY_COMMAND_PROTOCOL;

// PayloadBufferSize is the room in the buffer and PayloadTransferSize the bytes that the drive
// returned, so parse no further than the latter. Timeout counts 100 ns units, and 0 waits without
// limit.
typedef EFI_STATUS(EFIAPI *EFI_STORAGE_SECURITY_RECEIVE_DATA)(EFI_STORAGE_SECURITY_COMMAND_PROTOCOL *This,
                                                             UINT32 MediaId, UINT64 Timeout,
                                                             UINT8 SecurityProtocolId,
                                                             UINT16 SecurityProtocolSpecificData,
                                                             UINTN PayloadBufferSize, VOID *PayloadBuffer,
                                                             UINTN *PayloadTransferSize);
// MediaId has to match the medium currently in the device, as with block I/O. There is no transfer
// count here; the status alone tells whether the payload went out.
typedef EFI_STATUS(EFIAPI *EFI_STORAGE_SECURITY_SEND_DATA)(EFI_STORAGE_SECURITY_COMMAND_PROTOCOL *This,
                                                          UINT32 MediaId, UINT64 Timeout, UINT8 SecurityProtocolId,
                                                          UINT16 SecurityProtocolSpecificData,
                                                          UINTN PayloadBufferSize, VOID *PayloadBuffer);

// ControllerDeviceEntry embeds this structure by value, so its 16 bytes also fix that record's
// size: 24 + 16 = 40.
struct EFI_STORAGE_SECURITY_COMMAND_PROTOCOL {
  EFI_STORAGE_SECURITY_RECEIVE_DATA ReceiveData;
  EFI_STORAGE_SECURITY_SEND_DATA SendData;
};
static_assert(sizeof(EFI_STORAGE_SECURITY_COMMAND_PROTOCOL) == 16, "protocol layout");
