// Device-path checks and construction. Every returned path is a new
// EfiBootServicesData allocation that the caller frees with FreePool.
#pragma once

#include "platform/DevicePath.h"
#include "platform/Uefi.h"

// True for a well-formed path: every node at least 4 bytes long, no size
// overflow, every file-path node ending in a 16-bit zero, closed by an
// end-of-entire-path node of Length 4.
BOOLEAN DevicePathValid(const EFI_DEVICE_PATH_PROTOCOL *Path);
// Bytes from the start through the end node; 0 for no path or an invalid one.
UINTN DevicePathSize(const EFI_DEVICE_PATH_PROTOCOL *Path);
// The one builder every path below comes from: FirstBytes of First, then
// SecondBytes of Second (whole nodes, no end node), then an end node. Null
// when the size overflows or there is no memory.
EFI_DEVICE_PATH_PROTOCOL *BuildDevicePath(const VOID *First, UINTN FirstBytes, const VOID *Second,
                                          UINTN SecondBytes);
// A copy of a valid path; null for no path, an invalid one, or no memory.
EFI_DEVICE_PATH_PROTOCOL *DuplicateDevicePath(const EFI_DEVICE_PATH_PROTOCOL *Path);
// First without its end node, then Second. A missing path stands for an
// empty one; an invalid path or no memory gives null.
EFI_DEVICE_PATH_PROTOCOL *JoinDevicePaths(const EFI_DEVICE_PATH_PROTOCOL *First,
                                          const EFI_DEVICE_PATH_PROTOCOL *Second);
// Path followed by one node; a node shorter than its header gives null.
EFI_DEVICE_PATH_PROTOCOL *AppendPathNode(const EFI_DEVICE_PATH_PROTOCOL *Path, const EFI_DEVICE_PATH_PROTOCOL *Node);

inline BOOLEAN IsEndOfEntirePath(const EFI_DEVICE_PATH_PROTOCOL *Node) {
  return Node->Type == END_DEVICE_PATH_TYPE && Node->SubType == END_ENTIRE_DEVICE_PATH_SUBTYPE;
}
