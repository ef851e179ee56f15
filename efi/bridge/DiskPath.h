// What a disk's device path tells the storage bridge: whether the handle is a
// partition, the record kind the drive gets (a SATA port, an NVMe namespace,
// anything else), the port numbers of a SATA drive, whether the transport is
// slow, and the path below the PCI controller that names a direct drive.
#pragma once

#include "platform/DevicePath.h"
#include "records/DeviceRecords.h"

// Messaging node subtypes the bridge tells apart.
constexpr UINT8 kMsgScsi = 0x02;
constexpr UINT8 kMsgFibreChannel = 0x03;
constexpr UINT8 kMsgUsb = 0x05;
constexpr UINT8 kMsgIpv4 = 0x0C;
constexpr UINT8 kMsgIpv6 = 0x0D;
constexpr UINT8 kMsgUsbClass = 0x0F;
constexpr UINT8 kMsgUsbWwid = 0x10;
constexpr UINT8 kMsgSata = 0x12;
constexpr UINT8 kMsgIscsi = 0x13;
constexpr UINT8 kMsgFibreChannelEx = 0x15;
constexpr UINT8 kMsgSasEx = 0x16;
constexpr UINT8 kMsgNvmeNamespace = 0x17;
constexpr UINT8 kMsgUri = 0x18;
constexpr UINT8 kMsgNvmeOverFabric = 0x22;
// Media node subtypes of a partition.
constexpr UINT8 kMediaHardDrive = 0x01;
constexpr UINT8 kMediaCdrom = 0x02;

constexpr UINT16 kSataNoPortMultiplier = 0xFFFF;

struct DiskPathInfo {
  BOOLEAN Partition;  // a hard-drive or CD-ROM media node on the path
  UINT32 Kind;        // kDeviceKindPort, kDeviceKindController or kDeviceKindDirect
  // Kind 1: the HBA port and the port multiplier's port (0 without one, as
  // the command FIS addresses a drive that sits on the port itself).
  UINT8 Port;
  UINT8 PortMultiplierPort;
  // Kind 3: nonzero where commands cross USB, a SCSI or Fibre Channel bus,
  // SAS or a network, and a drive may take seconds to answer.
  UINT8 LongTimeout;
  // Kind 3: the nodes below the last PCI node with an end node, zero
  // padded; all zero when they do not fit.
  UINT8 DeviceBlock[kDeviceBlockSize];
};

// EFI_SUCCESS with Info filled; EFI_INVALID_PARAMETER for a malformed path,
// EFI_UNSUPPORTED for a SATA node whose port numbers do not fit a record.
EFI_STATUS ClassifyDiskPath(const EFI_DEVICE_PATH_PROTOCOL *Path, DiskPathInfo *Info);
