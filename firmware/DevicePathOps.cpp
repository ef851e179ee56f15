#include "firmware/DevicePathOps.h"

#include "platform/Firmware.h"

namespace {

constexpr UINTN kNodeHeaderSize = sizeof(EFI_DEVICE_PATH_PROTOCOL);
// Equals 2^64 - 1 - 4, so adding the 4-byte end node to an accepted Total cannot wrap.
constexpr UINT64 kMaxPathBytesBeforeEnd = 0xFFFFFFFFFFFFFFFBull;  // room for the end node

const EFI_DEVICE_PATH_PROTOCOL kEndOfPath = {END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE, {4, 0}};

// A file-path node holds a NUL-terminated UCS-2 name; any other node only
// its header's Length.
BOOLEAN NodeWellFormed(const EFI_DEVICE_PATH_PROTOCOL *Node, UINT16 Length) {
  if (Length < kNodeHeaderSize) {
    return FALSE;
  }
  if (Node->Type != MEDIA_DEVICE_PATH || Node->SubType != MEDIA_FILEPATH_DP) {
    return TRUE;
  }
  const UINT8 *Bytes = (const UINT8 *)Node;
  return Length >= kNodeHeaderSize + sizeof(CHAR16) && Bytes[Length - 2] == 0 && Bytes[Length - 1] == 0;
}

// Walks Path to its end node; on success Size is the whole path's size.
BOOLEAN MeasureDevicePath(const EFI_DEVICE_PATH_PROTOCOL *Path, UINTN *Size) {
  *Size = 0;
  if (Path == nullptr) {
    return FALSE;
  }
  const UINT8 *Start = (const UINT8 *)Path;
  UINT64 Total = 0;
  for (;;) {
    const EFI_DEVICE_PATH_PROTOCOL *Node = (const EFI_DEVICE_PATH_PROTOCOL *)(Start + Total);
    UINT16 Length = DevicePathNodeLength(Node);
    if (IsEndOfEntirePath(Node)) {
      if (Length != kNodeHeaderSize) {
        return FALSE;
      }
      *Size = (UINTN)(Total + Length);
      return TRUE;
    }
    if (!NodeWellFormed(Node, Length) || Total > ~(UINT64)0 - Length) {
      return FALSE;
    }
    Total += Length;
    if (Total > kMaxPathBytesBeforeEnd) {
      return FALSE;
    }
  }
}

// The nodes of a path without its end node; FALSE for no path or an invalid one.
BOOLEAN MeasureNodes(const EFI_DEVICE_PATH_PROTOCOL *Path, UINTN *Bytes) {
  if (!MeasureDevicePath(Path, Bytes)) {
    return FALSE;
  }
  *Bytes -= kNodeHeaderSize;
  return TRUE;
}

}  // namespace

BOOLEAN DevicePathValid(const EFI_DEVICE_PATH_PROTOCOL *Path) {
  UINTN Size = 0;
  return MeasureDevicePath(Path, &Size);
}

UINTN DevicePathSize(const EFI_DEVICE_PATH_PROTOCOL *Path) {
  UINTN Size = 0;
  return MeasureDevicePath(Path, &Size) ? Size : 0;
}

EFI_DEVICE_PATH_PROTOCOL *BuildDevicePath(const VOID *First, UINTN FirstBytes, const VOID *Second,
                                          UINTN SecondBytes) {
  if (SecondBytes > ~(UINTN)0 - kNodeHeaderSize || FirstBytes > ~(UINTN)0 - kNodeHeaderSize - SecondBytes) {
    return nullptr;
  }
  UINT8 *Path = nullptr;
  if (EFI_ERROR(AllocateBootPool(FirstBytes + SecondBytes + kNodeHeaderSize, (VOID **)&Path))) {
    return nullptr;
  }
  CopyBytes(Path, First, FirstBytes);
  CopyBytes(Path + FirstBytes, Second, SecondBytes);
  CopyBytes(Path + FirstBytes + SecondBytes, &kEndOfPath, kNodeHeaderSize);
  return (EFI_DEVICE_PATH_PROTOCOL *)Path;
}

EFI_DEVICE_PATH_PROTOCOL *DuplicateDevicePath(const EFI_DEVICE_PATH_PROTOCOL *Path) {
  return Path != nullptr ? JoinDevicePaths(Path, nullptr) : nullptr;
}

EFI_DEVICE_PATH_PROTOCOL *JoinDevicePaths(const EFI_DEVICE_PATH_PROTOCOL *First,
                                          const EFI_DEVICE_PATH_PROTOCOL *Second) {
  UINTN FirstBytes = 0, SecondBytes = 0;
  if ((First != nullptr && !MeasureNodes(First, &FirstBytes)) ||
      (Second != nullptr && !MeasureNodes(Second, &SecondBytes))) {
    return nullptr;
  }
  return BuildDevicePath(First, FirstBytes, Second, SecondBytes);
}

EFI_DEVICE_PATH_PROTOCOL *AppendPathNode(const EFI_DEVICE_PATH_PROTOCOL *Path, const EFI_DEVICE_PATH_PROTOCOL *Node) {
  UINTN PathBytes = 0;
  if (Path != nullptr && !MeasureNodes(Path, &PathBytes)) {
    return nullptr;
  }
  UINT16 Length = Node != nullptr ? DevicePathNodeLength(Node) : 0;
  if (Node != nullptr && !NodeWellFormed(Node, Length)) {
    return nullptr;
  }
  return BuildDevicePath(Path, PathBytes, Node, Length);
}
