// EFI_STORAGE_SECURITY_COMMAND_PROTOCOL carried over a SCSI device's
// EFI_SCSI_IO_PROTOCOL: ReceiveData is SECURITY PROTOCOL IN (0xA2), SendData
// SECURITY PROTOCOL OUT (0xB5), both in their 12-byte SPC-4 form with the
// length in bytes (INC_512 clear). For SCSI disks whose firmware driver
// installs no storage security protocol of its own.
#pragma once

#include "efi/bridge/ScsiIo.h"
#include "platform/BlockIo.h"
#include "platform/StorageSecurityCommand.h"

// The protocol comes first: the entries find their device from This.
struct ScsiSecurityInstance {
  EFI_STORAGE_SECURITY_COMMAND_PROTOCOL Protocol;
  EFI_SCSI_IO_PROTOCOL *ScsiIo;
  EFI_BLOCK_IO_PROTOCOL *BlockIo;  // the device's media: MediaId and presence
  // drivesec names a direct drive's media 0 (its record has no MediaId), so
  // 0 stands for the media that was in the device when the instance was
  // made; a media change since is still refused.
  UINT32 InitialMediaId;
};

void InitScsiSecurity(ScsiSecurityInstance *Instance, EFI_SCSI_IO_PROTOCOL *ScsiIo, EFI_BLOCK_IO_PROTOCOL *BlockIo);

// Writes the 12-byte CDB. SpecificData is passed as UEFI hands it over: its
// bytes in memory are the CDB's SECURITY PROTOCOL SPECIFIC field, most
// significant first.
void BuildSecurityProtocolCdb(UINT8 Cdb[kScsiSecurityCdbLength], UINT8 OperationCode, UINT8 ProtocolId,
                              UINT16 SpecificData, UINT32 Length);

// The EFI status a completed command stands for: the packet's host adapter
// and target status, and its sense data (fixed or descriptor format).
// *Retry is set for a UNIT ATTENTION, which reports an event and did not run
// the command.
EFI_STATUS ScsiCompletionStatus(EFI_STATUS ExecStatus, const EFI_SCSI_IO_SCSI_REQUEST_PACKET *Packet,
                                const UINT8 *Sense, BOOLEAN *Retry);

EFI_STATUS EFIAPI ScsiSecurityReceive(EFI_STORAGE_SECURITY_COMMAND_PROTOCOL *This, UINT32 MediaId, UINT64 Timeout,
                                      UINT8 SecurityProtocolId, UINT16 SecurityProtocolSpecificData,
                                      UINTN PayloadBufferSize, VOID *PayloadBuffer, UINTN *PayloadTransferSize);
EFI_STATUS EFIAPI ScsiSecuritySend(EFI_STORAGE_SECURITY_COMMAND_PROTOCOL *This, UINT32 MediaId, UINT64 Timeout,
                                   UINT8 SecurityProtocolId, UINT16 SecurityProtocolSpecificData,
                                   UINTN PayloadBufferSize, VOID *PayloadBuffer);
