// Driver-wide state shared by the entry point, the protocols and the two
// event notifications. One instance; everything runs in the boot-services
// thread, so nothing is locked.
#pragma once

#include "platform/SmmCommunication.h"
#include "platform/Uefi.h"
#include "records/DriveSecurityProtocol.h"

constexpr UINTN kSmmCommBufferSize = 9456;
constexpr UINTN kSmmReservedBufferSize = 512;

struct DriverState {
  UINT8 *SmmCommBuffer;        // EfiRuntimeServicesData; released at ReadyToBoot
  VOID *SmmReservedBuffer;     // EfiReservedMemoryType; only its address leaves the driver
  EFI_SMM_COMMUNICATION_PROTOCOL *SmmCommunication;  // cached on first use
  EFI_EVENT ReadyToBootEvent;
  UINT8 ReadyToBootSeen;
  EFI_HANDLE RegistrationHandle;
  DriveRegistrationProtocol *Registration;
};

extern DriverState gDriver;
