// EFI_DEVICE_PATH_PROTOCOL node header and the node types this system reads.
#pragma once

#include "platform/Uefi.h"

// Nodes lie back to back with no padding, so a walker steps by the node's own Length, not by the
// size of a C++ type.
struct EFI_DEVICE_PATH_PROTOCOL {
  UINT8 Type;
  UINT8 SubType;
  UINT8 Length[2];  // little-endian, header included
};
static_assert(sizeof(EFI_DEVICE_PATH_PROTOCOL) == 4, "device path node header");

#define HARDWARE_DEVICE_PATH 0x01
#define HW_PCI_DP 0x01
#define ACPI_DEVICE_PATH 0x02
#define ACPI_DP 0x01
#define MESSAGING_DEVICE_PATH 0x03
#define MEDIA_DEVICE_PATH 0x04
#define MEDIA_FILEPATH_DP 0x04
#define END_DEVICE_PATH_TYPE 0x7F
// Ends the whole path; subtype 0x01 ends one instance and another may follow.
#define END_ENTIRE_DEVICE_PATH_SUBTYPE 0xFF
#define END_INSTANCE_DEVICE_PATH_SUBTYPE 0x01

struct PCI_DEVICE_PATH {
  EFI_DEVICE_PATH_PROTOCOL Header;
  UINT8 Function;
  UINT8 Device;
};
static_assert(sizeof(PCI_DEVICE_PATH) == 6, "PCI device path node");

// Packing lowers the alignment to one byte, because a node can start at any address within a path.
struct ACPI_HID_DEVICE_PATH {
  EFI_DEVICE_PATH_PROTOCOL Header;
  UINT32 HID;
  UINT32 UID;
} __attribute__((packed));
static_assert(sizeof(ACPI_HID_DEVICE_PATH) == 12, "ACPI device path node");

// Length bytes 0x0C, 0x00 give 12, the size of an ACPI node. A walker must reject values below 4,
// or it would stall or step into the header.
inline UINT16 DevicePathNodeLength(const EFI_DEVICE_PATH_PROTOCOL *Node) {
  return (UINT16)(Node->Length[0] | (Node->Length[1] << 8));
}
