/*
 * Measures, copies and joins UEFI device paths, which are chains of variable-length nodes closed
 * by an end node. MeasureDevicePath is the one walk that checks a path, and the public functions
 * rely on it for validity and size. AppendPathNode wraps its node as a short path and hands it to
 * JoinDevicePaths.
 */
#include "firmware/DevicePathOps.h"

#include "platform/Firmware.h"

namespace {

constexpr UINTN kNodeHeaderSize = sizeof(EFI_DEVICE_PATH_PROTOCOL);
// Equals 2^64 - 1 - 4, so adding the 4-byte end node to an accepted Total cannot wrap.
constexpr UINT64 kMaxPathBytesBeforeEnd = 0xFFFFFFFFFFFFFFFBull;  // room for the end node

const EFI_DEVICE_PATH_PROTOCOL kEndOfPath = {END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE, {4, 0}};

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
    // Only the end of the entire path stops the walk; an end-of-instance node is counted like any
    // other, so a multi-instance path is measured whole.
    if (IsEndOfEntirePath(Node)) {
      if (Length != kNodeHeaderSize) {
        return FALSE;
      }
      *Size = (UINTN)(Total + Length);
      return TRUE;
    }
    // A shorter length could not cover the header, and a length of 0 would keep the loop on the
    // same node forever.
    if (Length < kNodeHeaderSize) {
      return FALSE;
    }
    if (Total > ~(UINT64)0 - Length) {
      return FALSE;
    }
    Total += Length;
    if (Total > kMaxPathBytesBeforeEnd) {
      return FALSE;
    }
    if (Node->Type == MEDIA_DEVICE_PATH && Node->SubType == MEDIA_FILEPATH_DP) {
      // The path name is a NUL-terminated UCS-2 string.
      const UINT8 *Bytes = (const UINT8 *)Node;
      // The least accepted length is 6: the 4-byte header and a lone 16-bit NUL.
      if (Length < kNodeHeaderSize + sizeof(CHAR16) || Bytes[Length - 2] != 0 || Bytes[Length - 1] != 0) {
        return FALSE;
      }
    }
  }
}

EFI_DEVICE_PATH_PROTOCOL *CopyBytesToPool(const VOID *Source, UINTN Size) {
  VOID *Copy = nullptr;
  // DevicePathSize gives 0 for a missing or invalid path, so this test is what turns those into
  // null.
  if (Size == 0 || EFI_ERROR(AllocateBootPool(Size, &Copy))) {
    return nullptr;
  }
  CopyBytes(Copy, Source, Size);
  return (EFI_DEVICE_PATH_PROTOCOL *)Copy;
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

EFI_DEVICE_PATH_PROTOCOL *DuplicateDevicePath(const EFI_DEVICE_PATH_PROTOCOL *Path) {
  return CopyBytesToPool(Path, DevicePathSize(Path));
}

EFI_DEVICE_PATH_PROTOCOL *JoinDevicePaths(const EFI_DEVICE_PATH_PROTOCOL *First,
                                          const EFI_DEVICE_PATH_PROTOCOL *Second) {
  if (First == nullptr) {
    return DuplicateDevicePath(Second != nullptr ? Second : &kEndOfPath);
  }
  if (Second == nullptr) {
    return DuplicateDevicePath(First);
  }
  UINTN FirstSize = 0, SecondSize = 0;
  if (!MeasureDevicePath(First, &FirstSize) || !MeasureDevicePath(Second, &SecondSize)) {
    return nullptr;
  }
  // Drops First's end node: paths of 20 and 12 bytes join into 16 + 12 = 28, with Second's end
  // node closing the result.
  UINTN FirstBody = FirstSize - kNodeHeaderSize;
  if (SecondSize > ~(UINTN)0 - FirstBody) {
    return nullptr;
  }
  UINT8 *Joined = nullptr;
  if (EFI_ERROR(AllocateBootPool(FirstBody + SecondSize, (VOID **)&Joined))) {
    return nullptr;
  }
  CopyBytes(Joined, First, FirstBody);
  CopyBytes(Joined + FirstBody, Second, SecondSize);
  return (EFI_DEVICE_PATH_PROTOCOL *)Joined;
}

EFI_DEVICE_PATH_PROTOCOL *AppendPathNode(const EFI_DEVICE_PATH_PROTOCOL *Path, const EFI_DEVICE_PATH_PROTOCOL *Node) {
  if (Node == nullptr) {
    return DuplicateDevicePath(Path != nullptr ? Path : &kEndOfPath);
  }
  UINT16 Length = DevicePathNodeLength(Node);
  if (Length < kNodeHeaderSize) {
    return nullptr;  // not even its own header
  }
  UINT8 *Single = nullptr;
  // The node gets an end node of its own so that JoinDevicePaths can measure it; a node of Length
  // 10 takes 14 bytes here.
  if (EFI_ERROR(AllocateBootPool((UINTN)Length + kNodeHeaderSize, (VOID **)&Single))) {
    return nullptr;
  }
  CopyBytes(Single, Node, Length);
  CopyBytes(Single + Length, &kEndOfPath, kNodeHeaderSize);
  EFI_DEVICE_PATH_PROTOCOL *Joined = JoinDevicePaths(Path, (EFI_DEVICE_PATH_PROTOCOL *)Single);
  (void)gBS->FreePool(Single);  // the temporary is ours; a refusal changes nothing for the caller
  return Joined;
}
