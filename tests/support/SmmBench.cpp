/*
 * Builds the driver's global state and hand-linked device records on a simulated firmware, then
 * checks that nothing leaked. The constructor resets the state, allocates the two buffers and
 * records the live allocations as a baseline, which NothingLeft compares against at the end of a
 * test. The Add methods only fill records, except AddController, which also installs protocols.
 */
#include "tests/support/SmmBench.h"

#include <algorithm>

#include "firmware/DriverEntry.h"
#include "firmware/DriverState.h"
#include "firmware/Guids.h"
#include "platform/Firmware.h"
#include "sim/ScenarioChecks.h"
#include "tests/support/ScenarioChecks.h"

namespace testsupport {

SmmBench::SmmBench(bool Install) {
  ForgetDriverState();
  VOID *Comm = nullptr;
  VOID *Reserved = nullptr;
  EXPECT_EQ(gBS->AllocatePool(EfiRuntimeServicesData, kSmmCommBufferSize, &Comm), EFI_SUCCESS);
  EXPECT_EQ(gBS->AllocatePool(EfiReservedMemoryType, kSmmReservedBufferSize, &Reserved), EFI_SUCCESS);
  gDriver.SmmCommBuffer = (UINT8 *)Comm;
  gDriver.SmmReservedBuffer = Reserved;
  if (Install) {
    InstallSmm();
  }
  // Taken last, so that the two buffers and whatever the installation allocated do not count as
  // leaks.
  for (const sim::PoolAllocation &A : Fw.LiveAllocations()) Baseline_.push_back(A.Address);
}

SmmBench::~SmmBench() {
  // Either pointer may be null by now, the communication buffer after DropCommBuffer for one. Both
  // are freed before the driver state that holds them is reset.
  if (gDriver.SmmCommBuffer != nullptr) (void)gBS->FreePool(gDriver.SmmCommBuffer);
  if (gDriver.SmmReservedBuffer != nullptr) (void)gBS->FreePool(gDriver.SmmReservedBuffer);
  ForgetDriverState();
}

void SmmBench::InstallSmm() { EXPECT_EQ(Smm.Install(Fw), EFI_SUCCESS); }

void SmmBench::DropCommBuffer() {
  // The baseline holds bare addresses. If this one stayed, a later leak that happened to reuse the
  // address would pass unnoticed.
  Baseline_.erase(std::remove(Baseline_.begin(), Baseline_.end(), (const void *)gDriver.SmmCommBuffer), Baseline_.end());
  (void)gBS->FreePool(gDriver.SmmCommBuffer);
  gDriver.SmmCommBuffer = nullptr;
}

SmmBench::Controller &SmmBench::AddController(sim::SimPciDevice &Device, bool Attached) {
  // A deque keeps its elements in place as it grows. That matters because the list links, Owner
  // and the installed protocols point into this element.
  Controller &C = Controllers_.emplace_back();
  C.Device = &Device;
  C.Record.ControllerHandle = Device.Handle();
  C.Record.PciIo = Device.PciIo();
  // A circular list of one entry: head to entry and back to the head, in both directions.
  C.Record.DeviceList.ForwardLink = &C.Entry.Link;
  C.Record.DeviceList.BackLink = &C.Entry.Link;
  C.Entry.Link.ForwardLink = &C.Record.DeviceList;
  C.Entry.Link.BackLink = &C.Record.DeviceList;
  C.Entry.DeviceHandle = Fw.CreateHandle();
  C.Instance.Owner = AsStorageRecord(&C.Record);
  C.Instance.Kind = kDeviceKindController;
  EFI_HANDLE ControllerHandle = Device.Handle();
  EXPECT_EQ(Fw.Install(&ControllerHandle, gStorageControllerProtocolGuid, &C.Record), EFI_SUCCESS);
  if (Attached) {
    EXPECT_EQ(Fw.Install(&C.Entry.DeviceHandle, gDriveSecurityProtocolGuid, &C.Instance), EFI_SUCCESS);
  }
  return C;
}

SmmBench::PortDrive &SmmBench::AddPortDrive(sim::SimPciDevice &Controller, uint8_t Port,
                                           uint8_t PortMultiplierPort) {
  PortDrive &D = PortDrives_.emplace_back();
  D.ControllerRecord.ControllerHandle = Controller.Handle();
  D.ControllerRecord.PciIo = Controller.PciIo();
  D.Record.DeviceHandle = Fw.CreateHandle();
  D.Record.Controller = &D.ControllerRecord;
  D.Record.Port = Port;
  D.Record.PortMultiplierPort = PortMultiplierPort;
  D.Instance.Owner = AsStorageRecord(&D.Record);
  D.Instance.Kind = kDeviceKindPort;
  return D;
}

SmmBench::DirectDrive &SmmBench::AddDirectDrive(sim::SimPciDevice *Device, uint8_t LongTimeout, uint8_t BlockSeed) {
  DirectDrive &D = DirectDrives_.emplace_back();
  D.Record.DeviceHandle = Fw.CreateHandle();
  D.Record.PciIo = Device != nullptr ? Device->PciIo() : nullptr;
  D.Record.LongTimeout = LongTimeout;
  // A recognisable pattern that wraps at 256: seed 0xFE gives FE, FF, 00, 01 and so on.
  for (size_t I = 0; I < kDeviceBlockSize; I++) D.Record.DeviceBlock[I] = (uint8_t)(BlockSeed + I);
  D.Instance.Owner = AsStorageRecord(&D.Record);
  D.Instance.Kind = kDeviceKindDirect;
  return D;
}

EFI_EVENT SmmBench::CreateGroupEvent(EFI_EVENT_NOTIFY Notify, const EFI_GUID &Group) {
  EFI_EVENT Event = nullptr;
  EXPECT_EQ(gBS->CreateEventEx(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, Notify, nullptr, &Group, &Event), EFI_SUCCESS);
  return Event;
}

::testing::AssertionResult SmmBench::NothingLeft() {
  // Both checks return text, empty when they find nothing, so one failure can show leaks and
  // refused calls together.
  return AsAssertion(sim::AllocatedBeyond(Fw, Baseline_) + sim::RefusedFirmwareCalls(Fw));
}

}  // namespace testsupport
