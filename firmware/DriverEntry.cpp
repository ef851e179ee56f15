#include "firmware/DriverEntry.h"

#include "comm/Transport.h"
#include "drive/BringUp.h"
#include "firmware/Guids.h"
#include "firmware/ReadyToBoot.h"
#include "firmware/SecurityProtocols.h"
#include "firmware/SmmHandoff.h"
#include "ops/UnlockReset.h"
#include "platform/Firmware.h"
#include "platform/Guids.h"
#include "records/DriverState.h"
#include "records/SessionRecords.h"

namespace {

// Frees a drive's two instances and empties the record's slots, so nothing
// leaks and no slot of the caller's record points at freed memory. The
// context goes too once bring-up has put one there (BroughtUp).
void ReleaseDrive(StorageDeviceRecord *Record, UINT32 Kind, DriveSecurityProtocol *Security,
                  PsidRevertProtocol *Psid, BOOLEAN BroughtUp) {
  if (BroughtUp) {
    DriveContext **ContextSlot = RecordContextSlot(Record, Kind);
    FreeDriveContext(*ContextSlot);
    *ContextSlot = nullptr;
  }
  *RecordInstanceSlot(Record, Kind) = nullptr;
  if (Psid != nullptr) {
    (void)gBS->FreePool(Psid);  // nothing useful can be done if the pool refuses
  }
  (void)gBS->FreePool(Security);  // as above
}

}  // namespace

EFI_STATUS EFIAPI DriverEntry(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  DriveRegistrationProtocol *Registration = nullptr;
  EFI_STATUS Status = AllocateBootPool(sizeof(DriveRegistrationProtocol), (VOID **)&Registration);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  Registration->AttachDevice = AttachDevice;
  Registration->DetachDevice = DetachDevice;
  EFI_HANDLE Handle = nullptr;
  Status = gBS->InstallProtocolInterface(&Handle, &gDriveRegistrationProtocolGuid, EFI_NATIVE_INTERFACE,
                                         Registration);
  if (EFI_ERROR(Status)) {
    (void)gBS->FreePool(Registration);  // the driver fails to load; nothing may point at it
    return Status;
  }
  gDriver.RegistrationHandle = Handle;
  gDriver.Registration = Registration;

  // Without these buffers the driver still manages drives; only the S3
  // hand-off is lost.
  VOID *Buffer = nullptr;
  if (EFI_ERROR(gBS->AllocatePool(EfiRuntimeServicesData, kSmmCommBufferSize, &Buffer))) {
    Buffer = nullptr;
  }
  gDriver.SmmCommBuffer = (UINT8 *)Buffer;
  if (gDriver.SmmCommBuffer != nullptr) {
    Buffer = nullptr;
    if (EFI_ERROR(gBS->AllocatePool(EfiReservedMemoryType, kSmmReservedBufferSize, &Buffer))) {
      Buffer = nullptr;
    }
    gDriver.SmmReservedBuffer = Buffer;
  }

  EFI_EVENT EndOfDxe = nullptr;  // EndOfDxeNotify closes it
  return gBS->CreateEventEx(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, EndOfDxeNotify, nullptr, &gEfiEndOfDxeEventGroupGuid,
                            &EndOfDxe);
}

EFI_STATUS EFIAPI AttachDevice(StorageDeviceRecord *Record, UINT32 Kind) {
  if (!IsValidDeviceKind(Kind)) {
    return EFI_UNSUPPORTED;
  }
  EFI_HANDLE Handle = RecordDriveHandle(Record, Kind);
  if (Handle == nullptr) {
    return EFI_NOT_FOUND;
  }
  // A direct drive's interface comes from its record, not from the handle.
  EFI_STATUS Status = EFI_SUCCESS;
  if (Kind != kDeviceKindDirect) {
    Status = TestProtocol(Handle, &gEfiStorageSecurityCommandProtocolGuid);
    if (EFI_ERROR(Status)) {
      return Status;
    }
  }
  Status = CheckTcgProtocolSupport(Record, Kind);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  if (!EFI_ERROR(TestProtocol(Handle, &gDriveSecurityProtocolGuid))) {
    return EFI_ALREADY_STARTED;
  }

  DriveSecurityProtocol *Security = nullptr;
  PsidRevertProtocol *Psid = nullptr;
  Status = AllocateBootPool(sizeof(DriveSecurityProtocol), (VOID **)&Security);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  Status = AllocateBootPool(sizeof(PsidRevertProtocol), (VOID **)&Psid);
  if (EFI_ERROR(Status)) {
    (void)gBS->FreePool(Security);  // nothing useful can be done if the pool refuses
    return Status;
  }
  *RecordInstanceSlot(Record, Kind) = Security;
  Security->Owner = Record;
  Security->Kind = Kind;

  Status = BringUpDrive(Record, Kind);
  if (EFI_ERROR(Status)) {
    ReleaseDrive(Record, Kind, Security, Psid, FALSE);
    return Status;
  }
  FillSecurityProtocols(Security, Psid);
  Status = gBS->InstallMultipleProtocolInterfaces(&Handle, &gDriveSecurityProtocolGuid, Security,
                                                  &gPsidRevertProtocolGuid, Psid, nullptr);
  if (EFI_ERROR(Status)) {
    ReleaseDrive(Record, Kind, Security, Psid, TRUE);
    return Status;
  }

  // The platform keeps some drives away from this driver; they end detached.
  EFI_STATUS Excluded = TestProtocol(Handle, &gDriveExclusionProtocolGuid);
  if (!EFI_ERROR(Excluded)) {
    (void)DetachDevice(Record, Kind);  // the drive is refused either way
    return EFI_SUCCESS;
  }
  // Past ReadyToBoot the drive only gets its protocols: SMM takes no more.
  if (gDriver.ReadyToBootSeen != 0) {
    return Excluded;
  }

  UINT16 DriveStatus = 0;
  if (!EFI_ERROR(GetStatus(Security, &DriveStatus)) &&
      (DriveStatus & (DRIVE_STATUS_LOCKING_ENABLED | DRIVE_STATUS_LOCKED)) == DRIVE_STATUS_LOCKING_ENABLED) {
    (void)ResetTper(Record, Kind);  // the drive is attached whatever the reset does
  }
  (void)GetSmmCommunication(nullptr);  // the send below reports its absence
  EFI_STATUS Sent = SendSmmDriveRecord(Security, 0, kNoCredential, kSmmRecordModeDescription);
  if (gDriver.ReadyToBootEvent == nullptr) {
    return CreateReadyToBootEvent();
  }
  return Sent;
}

EFI_STATUS EFIAPI DetachDevice(StorageDeviceRecord *Record, UINT32 Kind) {
  if (!IsValidDeviceKind(Kind)) {
    return EFI_UNSUPPORTED;
  }
  EFI_HANDLE Handle = RecordDriveHandle(Record, Kind);
  if (Handle == nullptr) {
    return EFI_UNSUPPORTED;
  }
  DriveSecurityProtocol *Security = *RecordInstanceSlot(Record, Kind);
  if (Security == nullptr) {
    return EFI_SUCCESS;
  }
  PsidRevertProtocol *Psid = nullptr;
  EFI_STATUS Status = gBS->HandleProtocol(Handle, &gPsidRevertProtocolGuid, (VOID **)&Psid);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  Status = gBS->UninstallMultipleProtocolInterfaces(Handle, &gDriveSecurityProtocolGuid, Security,
                                                    &gPsidRevertProtocolGuid, Psid, nullptr);
  if (EFI_ERROR(Status)) {
    // The operations are still installed and reach the context through the
    // record, so everything stays.
    return Status;
  }
  // With the slots emptied, a second detach for the same record finds
  // nothing to release.
  ReleaseDrive(Record, Kind, Security, Psid, TRUE);
  return EFI_SUCCESS;
}

EFI_STATUS CreateReadyToBootEvent() {
  if (gST->Hdr.Revision < EFI_2_00_SYSTEM_TABLE_REVISION) {
    return EFI_UNSUPPORTED;
  }
  EFI_EVENT Event = nullptr;
  EFI_STATUS Status = gBS->CreateEventEx(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, ReadyToBootNotify, nullptr,
                                         &gEfiEventReadyToBootGuid, &Event);
  if (!EFI_ERROR(Status)) {
    gDriver.ReadyToBootEvent = Event;
  }
  return Status;
}
