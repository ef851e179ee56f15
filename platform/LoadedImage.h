// EFI_LOADED_IMAGE_PROTOCOL: where an image was loaded from.
#pragma once

#include "platform/DevicePath.h"
#include "platform/Uefi.h"

// Declared by name alone, since this header just stores a pointer to it.
struct EFI_SYSTEM_TABLE;

// Filled in by the firmware. Four padding bytes follow Revision, and three pointers then put
// DeviceHandle at 24.
struct EFI_LOADED_IMAGE_PROTOCOL {
  UINT32 Revision;
  EFI_HANDLE ParentHandle;
  EFI_SYSTEM_TABLE *SystemTable;
  EFI_HANDLE DeviceHandle;
  EFI_DEVICE_PATH_PROTOCOL *FilePath;
  VOID *Reserved;
  UINT32 LoadOptionsSize;
  // LoadOptionsSize gives its length in bytes; the four bytes of padding between the two put
  // ImageBase at 64.
  VOID *LoadOptions;
  VOID *ImageBase;
  UINT64 ImageSize;
  EFI_MEMORY_TYPE ImageCodeType;
  EFI_MEMORY_TYPE ImageDataType;
  VOID *Unload;
};
static_assert(offsetof(EFI_LOADED_IMAGE_PROTOCOL, DeviceHandle) == 24, "loaded image layout");
static_assert(offsetof(EFI_LOADED_IMAGE_PROTOCOL, ImageBase) == 64, "loaded image layout");
