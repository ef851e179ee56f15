// EFI_RUNTIME_SERVICES, as far as the in-firmware test and the console tools
// use it (ResetSystem, the variable services).
#pragma once

#include "platform/Uefi.h"

// The fixed 32-bit base type makes the argument the width that firmware expects; values count up
// from 0.
enum EFI_RESET_TYPE : UINT32 { EfiResetCold, EfiResetWarm, EfiResetShutdown, EfiResetPlatformSpecific };

// DataSize goes in as the buffer's capacity and comes back as the size of the data. When the
// buffer is too small, the call gives EFI_BUFFER_TOO_SMALL and DataSize holds the size needed.
typedef EFI_STATUS(EFIAPI *EFI_GET_VARIABLE)(const CHAR16 *VariableName, const EFI_GUID *VendorGuid,
                                             UINT32 *Attributes, UINTN *DataSize, VOID *Data);
// Has no status to check, since a successful reset does not come back to the caller.
typedef VOID(EFIAPI *EFI_RESET_SYSTEM)(EFI_RESET_TYPE ResetType, EFI_STATUS ResetStatus, UINTN DataSize,
                                       VOID *ResetData);

// Variable attributes.
constexpr UINT32 EFI_VARIABLE_NON_VOLATILE = 0x00000001;
constexpr UINT32 EFI_VARIABLE_BOOTSERVICE_ACCESS = 0x00000002;
// Must be combined with EFI_VARIABLE_BOOTSERVICE_ACCESS: runtime access alone is not a valid
// combination, so both give 0x6.
constexpr UINT32 EFI_VARIABLE_RUNTIME_ACCESS = 0x00000004;

typedef EFI_STATUS(EFIAPI *EFI_GET_VARIABLE)(const CHAR16 *VariableName, const EFI_GUID *VendorGuid,
                                             UINT32 *Attributes, UINTN *DataSize, VOID *Data);
// A DataSize of 0 deletes the variable, so an empty value cannot be stored this way.
typedef EFI_STATUS(EFIAPI *EFI_SET_VARIABLE)(const CHAR16 *VariableName, const EFI_GUID *VendorGuid,
                                             UINT32 Attributes, UINTN DataSize, const VOID *Data);

inline constexpr EFI_GUID kEfiGlobalVariableGuid = {
    0x8BE4DF61, 0x93CA, 0x11D2, {0xAA, 0x0D, 0x00, 0xE0, 0x98, 0x03, 0x2B, 0x8C}};

// Services that are not called are plain VOID pointers: they keep the later slots at their offsets
// and cannot be called by mistake without a cast.
struct EFI_RUNTIME_SERVICES {
  EFI_TABLE_HEADER Hdr;
  VOID *GetTime;
  VOID *SetTime;
  VOID *GetWakeupTime;
  VOID *SetWakeupTime;
  VOID *SetVirtualAddressMap;
  VOID *ConvertPointer;
  EFI_GET_VARIABLE GetVariable;
  VOID *GetNextVariableName;
  EFI_SET_VARIABLE SetVariable;
  VOID *GetNextHighMonotonicCount;
  EFI_RESET_SYSTEM ResetSystem;
  VOID *UpdateCapsule;
  VOID *QueryCapsuleCapabilities;
  VOID *QueryVariableInfo;
};
// The 24-byte header and six 8-byte slots come before GetVariable: 24 + 6 * 8 = 72.
static_assert(offsetof(EFI_RUNTIME_SERVICES, GetVariable) == 72, "runtime services layout");
static_assert(offsetof(EFI_RUNTIME_SERVICES, SetVariable) == 88, "runtime services layout");
static_assert(offsetof(EFI_RUNTIME_SERVICES, ResetSystem) == 104, "runtime services layout");
