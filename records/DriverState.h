// The one home of the driver-wide state: everything that lives for the whole
// run, shared by the entry point, the protocols, the drive exchanges and the
// two event notifications. One instance; everything runs in the
// boot-services thread, so nothing is locked. (The recorded system table
// and boot services stay with the platform layer, which the in-firmware
// test application shares without a driver.)
#pragma once

#include "platform/SmmCommunication.h"
#include "platform/Uefi.h"
#include "records/DriveSecurityProtocol.h"
#include "records/PciRegisterStore.h"
#include "records/SessionRecords.h"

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
  // The session records, allocated by the first drive bring-up.
  SessionState *Session;
  UINT8 *ComBuffer;
  UINTN ComBufferSize;
  // The PCI registers captured at ReadyToBoot.
  PciRegisterStore PciRegisters;
};

extern DriverState gDriver;
