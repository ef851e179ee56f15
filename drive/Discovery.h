// Level 0 discovery and the two words derived from the drive context.
#pragma once

#include "platform/Uefi.h"
#include "records/DeviceRecords.h"
#include "records/DriveContext.h"

constexpr UINTN kLevel0ResponseSize = 512;
constexpr UINT16 kLevel0ComId = 0x0001;

[[nodiscard]] EFI_STATUS RunLevel0Discovery(DriveContext *Context);
// Records the descriptors of a Level 0 response; reads nothing outside
// ResponseSize bytes.
void ParseLevel0Discovery(DriveContext *Context, const UINT8 *Response, UINTN ResponseSize);
UINT16 StatusWordOf(const DriveContext *Context);
UINT32 CapabilityWordOf(const DriveContext *Context);
UINT16 ComputeStatusWord(StorageDeviceRecord *Record, UINT32 Kind);
[[nodiscard]] EFI_STATUS ComputeCapabilityWord(StorageDeviceRecord *Record, UINT32 Kind, UINT32 *Capabilities);
