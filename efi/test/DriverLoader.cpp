/*
 * Loads an EFI image from the device the running application came from, and can start it too. That
 * device's path is copied without its end node, a file path node and a new end node are appended,
 * and LoadImage gets the result. The temporary path is freed once LoadImage has returned.
 */
#include "efi/test/DriverLoader.h"

#include "platform/DevicePath.h"
#include "platform/Firmware.h"
#include "platform/Guids.h"
#include "platform/LoadedImage.h"

static UINTN PathSize(const EFI_DEVICE_PATH_PROTOCOL *Path) {
  const UINT8 *Start = (const UINT8 *)Path;
  const UINT8 *P = Start;
  for (;;) {
    const EFI_DEVICE_PATH_PROTOCOL *Node = (const EFI_DEVICE_PATH_PROTOCOL *)P;
    UINT16 Length = DevicePathNodeLength(Node);
    if (Node->Type == END_DEVICE_PATH_TYPE && Node->SubType == END_ENTIRE_DEVICE_PATH_SUBTYPE) {
      return (UINTN)(P - Start);  // end node not counted
    }
    // A node header alone takes 4 bytes; a length of 0 would keep the walk from advancing, so it
    // stops here.
    if (Length < 4) {
      return 0;
    }
    P += Length;
  }
}

EFI_STATUS LoadImageFromOwnDevice(EFI_HANDLE ImageHandle, const CHAR16 *FilePath, EFI_HANDLE *DriverImage) {
  *DriverImage = nullptr;
  EFI_LOADED_IMAGE_PROTOCOL *Loaded;
  EFI_STATUS Status = gBS->HandleProtocol(ImageHandle, &gEfiLoadedImageProtocolGuid, (VOID **)&Loaded);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  EFI_DEVICE_PATH_PROTOCOL *DevicePath;
  Status = gBS->HandleProtocol(Loaded->DeviceHandle, &gEfiDevicePathProtocolGuid, (VOID **)&DevicePath);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  UINTN Prefix = PathSize(DevicePath);
  UINTN Chars = 0;
  while (FilePath[Chars] != 0) {
    Chars++;
  }
  // Header, characters and terminator: a path of six characters gives 4 + 7 * 2 = 18 bytes, stored
  // low byte first below.
  UINTN NodeLength = 4 + (Chars + 1) * sizeof(CHAR16);
  UINTN Total = Prefix + NodeLength + 4;
  UINT8 *Path;
  Status = AllocateBootPool(Total, (VOID **)&Path);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  CopyBytes(Path, DevicePath, Prefix);
  UINT8 *Node = Path + Prefix;
  Node[0] = MEDIA_DEVICE_PATH;
  Node[1] = MEDIA_FILEPATH_DP;
  Node[2] = (UINT8)NodeLength;
  Node[3] = (UINT8)(NodeLength >> 8);
  CopyBytes(Node + 4, FilePath, (Chars + 1) * sizeof(CHAR16));
  UINT8 *End = Node + NodeLength;
  End[0] = END_DEVICE_PATH_TYPE;
  End[1] = END_ENTIRE_DEVICE_PATH_SUBTYPE;
  End[2] = 4;
  End[3] = 0;
  Status = gBS->LoadImage(FALSE, ImageHandle, (EFI_DEVICE_PATH_PROTOCOL *)Path, nullptr, 0, DriverImage);
  (void)gBS->FreePool(Path);
  return Status;
}

EFI_STATUS LoadDriverFromOwnDevice(EFI_HANDLE ImageHandle, const CHAR16 *FilePath, EFI_HANDLE *DriverImage) {
  EFI_STATUS Status = LoadImageFromOwnDevice(ImageHandle, FilePath, DriverImage);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  // Reached when the load succeeded, so the caller gets the started image's status, not
  // LoadImage's.
  return gBS->StartImage(*DriverImage, nullptr, nullptr);
}
