// EFI_SCSI_IO_PROTOCOL: the per-device SCSI command interface a SCSI bus
// driver installs on each device handle, in its UEFI layout. Only what the
// storage bridge calls is used.
#pragma once

#include "platform/Uefi.h"

struct EFI_SCSI_IO_PROTOCOL;

// Data directions of a request packet.
constexpr UINT8 EFI_SCSI_IO_DATA_DIRECTION_READ = 0;
constexpr UINT8 EFI_SCSI_IO_DATA_DIRECTION_WRITE = 1;

struct EFI_SCSI_IO_SCSI_REQUEST_PACKET {
  UINT64 Timeout;  // 100 ns units, 0: wait indefinitely
  VOID *InDataBuffer;
  VOID *OutDataBuffer;
  VOID *SenseData;
  VOID *Cdb;
  UINT32 InTransferLength;   // in: buffer size; out: bytes transferred
  UINT32 OutTransferLength;  // likewise
  UINT8 CdbLength;
  UINT8 DataDirection;
  UINT8 HostAdapterStatus;
  UINT8 TargetStatus;
  UINT8 SenseDataLength;  // in: sense buffer size; out: bytes returned
};
static_assert(offsetof(EFI_SCSI_IO_SCSI_REQUEST_PACKET, Cdb) == 32 &&
                  offsetof(EFI_SCSI_IO_SCSI_REQUEST_PACKET, InTransferLength) == 40 &&
                  offsetof(EFI_SCSI_IO_SCSI_REQUEST_PACKET, CdbLength) == 48 &&
                  offsetof(EFI_SCSI_IO_SCSI_REQUEST_PACKET, SenseDataLength) == 52 &&
                  sizeof(EFI_SCSI_IO_SCSI_REQUEST_PACKET) == 56,
              "SCSI I/O request packet layout");

typedef EFI_STATUS(EFIAPI *EFI_SCSI_IO_PROTOCOL_GET_DEVICE_TYPE)(EFI_SCSI_IO_PROTOCOL *This, UINT8 *DeviceType);
typedef EFI_STATUS(EFIAPI *EFI_SCSI_IO_PROTOCOL_GET_DEVICE_LOCATION)(EFI_SCSI_IO_PROTOCOL *This, UINT8 **Target,
                                                                    UINT64 *Lun);
typedef EFI_STATUS(EFIAPI *EFI_SCSI_IO_PROTOCOL_RESET_BUS)(EFI_SCSI_IO_PROTOCOL *This);
typedef EFI_STATUS(EFIAPI *EFI_SCSI_IO_PROTOCOL_RESET_DEVICE)(EFI_SCSI_IO_PROTOCOL *This);
typedef EFI_STATUS(EFIAPI *EFI_SCSI_IO_PROTOCOL_EXEC_SCSI_COMMAND)(EFI_SCSI_IO_PROTOCOL *This,
                                                                  EFI_SCSI_IO_SCSI_REQUEST_PACKET *Packet,
                                                                  EFI_EVENT Event);

struct EFI_SCSI_IO_PROTOCOL {
  EFI_SCSI_IO_PROTOCOL_GET_DEVICE_TYPE GetDeviceType;
  EFI_SCSI_IO_PROTOCOL_GET_DEVICE_LOCATION GetDeviceLocation;
  EFI_SCSI_IO_PROTOCOL_RESET_BUS ResetBus;
  EFI_SCSI_IO_PROTOCOL_RESET_DEVICE ResetDevice;
  EFI_SCSI_IO_PROTOCOL_EXEC_SCSI_COMMAND ExecuteScsiCommand;
  UINT32 IoAlign;  // data buffers must be aligned to this (0 and 1: any)
};
static_assert(offsetof(EFI_SCSI_IO_PROTOCOL, ExecuteScsiCommand) == 32 && offsetof(EFI_SCSI_IO_PROTOCOL, IoAlign) == 40,
              "SCSI I/O protocol layout");

inline constexpr EFI_GUID kEfiScsiIoProtocolGuid = {
    0x932F47E6, 0x2362, 0x4002, {0x80, 0x3E, 0x3C, 0xD5, 0x4B, 0x13, 0x8F, 0x85}};

// Host adapter and target status values of a completed packet.
constexpr UINT8 kScsiHostAdapterOk = 0x00;
constexpr UINT8 kScsiHostAdapterTimeoutCommand = 0x09;
constexpr UINT8 kScsiHostAdapterTimeout = 0x0B;
constexpr UINT8 kScsiHostAdapterSelectionTimeout = 0x11;
constexpr UINT8 kScsiHostAdapterDataOverrunUnderrun = 0x12;
constexpr UINT8 kScsiTargetGood = 0x00;
constexpr UINT8 kScsiTargetCheckCondition = 0x02;
constexpr UINT8 kScsiTargetConditionMet = 0x04;
constexpr UINT8 kScsiTargetBusy = 0x08;

// SPC-4 security protocol commands.
constexpr UINT8 kScsiOpSecurityProtocolIn = 0xA2;
constexpr UINT8 kScsiOpSecurityProtocolOut = 0xB5;
constexpr UINT8 kScsiSecurityCdbLength = 12;

// Sense keys.
constexpr UINT8 kSenseNoSense = 0x0;
constexpr UINT8 kSenseRecoveredError = 0x1;
constexpr UINT8 kSenseNotReady = 0x2;
constexpr UINT8 kSenseIllegalRequest = 0x5;
constexpr UINT8 kSenseUnitAttention = 0x6;
constexpr UINT8 kAscMediumNotPresent = 0x3A;
constexpr UINT8 kAscMediumMayHaveChanged = 0x28;
