// The in-firmware test: a UEFI application that plays the platform's storage
// driver, loads drivesec.efi next to itself and drives it through the
// protocols it installs. One line per check, a summary, then power-off.
#include "efi/test/AcpiPmTimer.h"
#include "efi/test/Checks.h"
#include "efi/test/Console.h"
#include "efi/test/DriveLifecycle.h"
#include "efi/test/DriverLoader.h"
#include "efi/test/QemuFwCfg.h"
#include "efi/test/SecureBoot.h"
#include "efi/test/EnterpriseLifecycle.h"
#include "efi/test/SmmChecks.h"
#include "efi/test/SmmTap.h"
#include "efi/test/TestDrives.h"
#include "efi/test/TestGuids.h"
#include "platform/Firmware.h"
#include "platform/Guids.h"
#include "platform/LoadedImage.h"
#include "platform/PmTimer.h"
#include "platform/RuntimeServices.h"

namespace {

// The slots hold kinds 1, 2 and 3 in that order. SetUpDrives fills them by index and EfiMain picks
// drives by index too, so another drive needs its own block there as well as a larger count.
constexpr UINTN kDriveCount = 3;
TestDrive gDrives[kDriveCount];
TestDrive gExcluded;
TestDrive gEnterprise;
ControllerRecord gEmptyController;  // a controller without drives
// Only its address matters: it is the interface pointer of the exclusion protocol, and
// AttachDevice tests for that protocol without reading through it.
UINT8 gExclusionMarker;

constexpr UINT16 kVirtioVendor = 0x1AF4;
constexpr UINT8 kMassStorageClass = 0x01;
constexpr UINT8 kSataSubClass = 0x06;

VOID EFIAPI IgnoreNotify(EFI_EVENT Event, VOID *Context) {}

// Signals an event group the way the platform's boot manager does.
EFI_STATUS SignalGroup(const EFI_GUID *Group) {
  // Signalling one member of an event group signals the whole group, so a throwaway event joined
  // to Group is enough to run the driver's notifications.
  EFI_EVENT Event = nullptr;
  EFI_STATUS Status = gBS->CreateEventEx(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, IgnoreNotify, nullptr, Group, &Event);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  // The application runs below TPL_CALLBACK, so notifications queued at that level run before
  // SignalEvent returns; the checks after SignalGroup depend on that.
  Status = gBS->SignalEvent(Event);
  (void)gBS->CloseEvent(Event);  // ours; the members' notifications have run
  return Status;
}

// Creates the simulated disk and installs it. D->Kind must be set beforehand because it decides
// the last argument of InstallSimDisk, and the records can be filled only afterwards because they
// point into D->Disk.
bool MakeDisk(TestDrive *D, UINT8 Ssc, UINT32 MediaId, const char *Name, const char *TraceName) {
  sim::ModelConfig Config;
  sim::ModelDefaultConfig(&Config);
  Config.Ssc = Ssc;
  Config.MediaId = MediaId;
  Config.EraseExtraPolls = 3;
  D->Name = Name;
  return !EFI_ERROR(CreateSimDisk(&Config, TraceName, &D->Disk)) &&
         !EFI_ERROR(InstallSimDisk(D->Disk, D->Kind == kDeviceKindController));
}

// The storage driver's records of the three drives, each on a real PCI
// controller of the machine.
bool SetUpDrives() {
  PciDevice Sata, VirtioBlock, Rng;
  // The searches stop at the first miss, which may leave the later PciDevice variables unset; the
  // return below keeps them from being used.
  bool Found = FindPciDevice(0xFFFF, kMassStorageClass, kSataSubClass, FALSE, &Sata) &&
               FindPciDevice(kVirtioVendor, kMassStorageClass, 0xFF, FALSE, &VirtioBlock) &&
               FindPciDevice(kVirtioVendor, 0xFF, 0xFF, TRUE, &Rng);
  if (!Check(Found, "the machine has a SATA controller, the virtio disk and a device behind a bridge")) {
    return false;
  }

  TestDrive *D = &gDrives[0];
  D->Kind = kDeviceKindPort;
  if (!MakeDisk(D, sim::kSscOpal2, 0x2A, "drive 1 (kind 1, Opal 2)", "drive 1")) return false;
  UsePortRecords(D, Sata, 3, 1);
  CopyText(D->AdminPassword, "drive1-admin");
  CopyText(D->UserPassword, "drive1-user");

  D = &gDrives[1];
  D->Kind = kDeviceKindController;
  if (!MakeDisk(D, sim::kSscOpalite, 0, "drive 2 (kind 2, Opalite)", "drive 2")) return false;
  D->Pci = Rng;
  D->Controller.ControllerHandle = Rng.Handle;
  D->Controller.PciIo = Rng.PciIo;
  // The list is circular with its head in the controller record: head to disk entry and back, in
  // both directions. All four links are needed for a walk from either side to end at the head
  // again.
  D->Controller.DeviceList.ForwardLink = &D->Disk->Entry.Link;
  D->Controller.DeviceList.BackLink = &D->Disk->Entry.Link;
  D->Disk->Entry.Link.ForwardLink = &D->Controller.DeviceList;
  D->Disk->Entry.Link.BackLink = &D->Controller.DeviceList;
  CopyText(D->AdminPassword, "drive2-admin");
  CopyText(D->UserPassword, "drive2-user");

  D = &gDrives[2];
  D->Kind = kDeviceKindDirect;
  if (!MakeDisk(D, sim::kSscPyrite2, 0, "drive 3 (kind 3, Pyrite 2)", "drive 3")) return false;
  D->Pci = VirtioBlock;
  D->Direct.DeviceHandle = D->Disk->Handle;
  // A direct record carries the security interface itself, and AttachDevice skips the handle test
  // for that kind, so this pointer has to be set here.
  D->Direct.StorageSecurity = &D->Disk->Security.Protocol;
  D->Direct.PciIo = VirtioBlock.PciIo;
  D->Direct.LongTimeout = 1;
  for (UINTN I = 0; I < kDeviceBlockSize; I++) D->Direct.DeviceBlock[I] = (UINT8)(0xA0 + I);
  CopyText(D->AdminPassword, "0123456789abcdef0123456789ABCDEF");  // the longest a slot carries
  CopyText(D->UserPassword, "drive3-user");

  D = &gExcluded;
  D->Kind = kDeviceKindDirect;
  if (!MakeDisk(D, sim::kSscPyrite1, 0, "drive 4 (kind 3, Pyrite 1, excluded)", "drive 4")) return false;
  D->Pci = VirtioBlock;
  D->Direct.DeviceHandle = D->Disk->Handle;
  D->Direct.StorageSecurity = &D->Disk->Security.Protocol;
  D->Direct.PciIo = VirtioBlock.PciIo;
  // The marker goes on the drive's own handle, since AttachDevice looks for it there. It must be
  // in place before CheckExcludedDrive attaches the drive.
  EFI_HANDLE Handle = D->Disk->Handle;
  if (EFI_ERROR(gBS->InstallProtocolInterface(&Handle, &kDriveExclusionGuid, EFI_NATIVE_INTERFACE,
                                              &gExclusionMarker))) {
    return false;
  }

  // The controller record is the StorageControllerProtocol of the
  // controller's own handle; a second one, without drives, sits on the
  // virtio disk's controller.
  Handle = Rng.Handle;
  EFI_STATUS Status =
      gBS->InstallProtocolInterface(&Handle, &kStorageControllerGuid, EFI_NATIVE_INTERFACE, &gDrives[1].Controller);
  gEmptyController.ControllerHandle = VirtioBlock.Handle;
  gEmptyController.PciIo = VirtioBlock.PciIo;
  // A head that points to itself both ways is an empty circular list, the case
  // CheckRefusedAttaches expects to end in EFI_NOT_FOUND.
  gEmptyController.DeviceList.ForwardLink = &gEmptyController.DeviceList;
  gEmptyController.DeviceList.BackLink = &gEmptyController.DeviceList;
  Handle = VirtioBlock.Handle;
  if (!EFI_ERROR(Status)) {
    Status = gBS->InstallProtocolInterface(&Handle, &kStorageControllerGuid, EFI_NATIVE_INTERFACE, &gEmptyController);
  }
  return CheckStatus(Status, EFI_SUCCESS, "StorageControllerProtocol installed on the real controller handles");
}

void CheckDriverImage(EFI_HANDLE Driver) {
  EFI_LOADED_IMAGE_PROTOCOL *Image = nullptr;
  EFI_STATUS Status = gBS->HandleProtocol(Driver, &gEfiLoadedImageProtocolGuid, (VOID **)&Image);
  Check(!EFI_ERROR(Status) && SameValue(Image->ImageCodeType, EfiBootServicesCode, "code type") &&
            SameValue(Image->ImageDataType, EfiBootServicesData, "data type"),
        "drivesec.efi is loaded as a boot-service driver");
  if (!EFI_ERROR(Status)) {
    Print("  drivesec.efi at ");
    PrintHex((UINT64)(UINTN)Image->ImageBase);
    Print(", ");
    PrintDec(Image->ImageSize);
    PrintLine(" bytes");
    // An image placed at its preferred base needs no relocation, so only a load elsewhere shows
    // that the driver's relocations work.
    Check((UINT64)(UINTN)Image->ImageBase != 0x140000000ull, "drivesec.efi runs away from its preferred base");
  }
}

// Kinds 0 and 4 lie just outside the valid range of 1 to 3. AttachDevice rejects them before it
// touches the record, so drive 1 can still be attached properly later.
void CheckRefusedAttaches() {
  PrintLine("step: attaches the driver must refuse");
  UINTN Before = gBench.Smm->Count;
  EFI_STATUS Kind0 = gBench.Registration->AttachDevice(RecordOf(&gDrives[0]), 0);
  EFI_STATUS Kind4 = gBench.Registration->AttachDevice(RecordOf(&gDrives[0]), 4);
  Check(SameValue(Kind0, EFI_UNSUPPORTED, "kind 0") && SameValue(Kind4, EFI_UNSUPPORTED, "kind 4"),
        "AttachDevice refuses kinds other than 1, 2 and 3");
  CheckStatus(gBench.Registration->AttachDevice(AsStorageRecord(&gEmptyController), kDeviceKindController),
              EFI_NOT_FOUND, "AttachDevice of a controller without drives");
  CheckValue(nullptr, gBench.Smm->Count, Before, "refused attaches send nothing to SMM");
}

// AttachDevice first installs both protocols on the excluded drive, then finds the marker,
// detaches the drive and returns EFI_SUCCESS before the SMM send. The status alone therefore does
// not show the exclusion; the missing protocols and the unchanged message count do.
void CheckExcludedDrive() {
  TestDrive *D = &gExcluded;
  BeginStep(D, "attach a drive the platform excludes");
  UINTN Before = gBench.Smm->Count;
  EFI_STATUS Status = gBench.Registration->AttachDevice(RecordOf(D), D->Kind);
  ShowSimDiskTrace(D->Disk);
  CheckStatus(D->Name, Status, EFI_SUCCESS, "AttachDevice of an excluded drive");
  Check(D->Name, !FindDriveProtocols(D) && SameValue(gBench.Smm->Count, Before, "SMM messages"),
        "the excluded drive ends without protocols and SMM hears nothing of it");
}

// The run script names the firmware build: none for OVMF without Secure Boot
// and SMM, "secure-boot" for the build with both.
bool SecureBootRun() {
  char Name[32];
  if (!ReadFwCfgFile("opt/drivesec/firmware", Name, sizeof(Name))) {
    return false;
  }
  const char kSecureBoot[] = "secure-boot";
  bool Same = true;
  // The comparison includes the terminating NUL, 12 bytes in all, so a longer name such as
  // "secure-boot-2" fails at index 11. An unknown name fails the check and the run goes on as one
  // without Secure Boot.
  for (UINTN I = 0; I < sizeof(kSecureBoot); I++) Same = Same && Name[I] == kSecureBoot[I];
  Check(Same, "the run names a firmware build this test knows");
  return Same;
}

// Without SMM the stand-in answers every message; with SMM the firmware's
// own protocol does, through the tap, and no handler there knows drivesec's
// messages.
bool SetUpSmm(bool SecureBoot) {
  VOID *Existing = nullptr;
  bool Present = !EFI_ERROR(gBS->LocateProtocol(&gEfiSmmCommunicationProtocolGuid, nullptr, &Existing));
  INT32 Enforcing = ReadSecureBootVariable();
  Print("  SecureBoot variable: ");
  PrintLine(Enforcing == 1 ? "1" : Enforcing == 0 ? "0" : "not readable");
  if (!SecureBoot) {
    Check(!Present, "the firmware has no SMM communication protocol of its own");
    gBench.SmmAnswer = EFI_SUCCESS;
    return CheckStatus(InstallSmmStandIn(&gBench.Smm), EFI_SUCCESS, "SMM communication stand-in installed");
  }
  PrintLine("drivesec-firmware-test: firmware with Secure Boot and SMM");
  CheckValue(nullptr, (UINT64)(INT64)Enforcing, 1, "Secure Boot is enforcing: SecureBoot reads 1");
  Check(Present, "the firmware has an SMM communication protocol of its own");
  gBench.SmmAnswer = EFI_NOT_FOUND;
  return CheckStatus(InstallSmmTap(&gBench.Smm), EFI_SUCCESS, "a tap logs what passes through the firmware's protocol");
}

}  // namespace

// Prepares the machine side, loads the driver, then takes it through EndOfDxe, attaches,
// lifecycles and ReadyToBoot, in the order a boot signals them. Ready gathers the setup results: a
// failure skips the steps that use the protocols but still reaches the summary and the power-off.
extern "C" EFI_STATUS EFIAPI EfiMain(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  RecordSystemTable(SystemTable);
  ConsoleInit(SystemTable);
  (void)gBS->SetWatchdogTimer(0, 0, 0, nullptr);  // the run may outlast the default five minutes
  PrintLine("drivesec-firmware-test: start");

  UINT32 Port = FindPmTimerPort(SystemTable);
  Print("ACPI FADT PM timer port ");
  PrintHex(Port);
  Print("\n");
  // With another port the driver's response polls would wait forever.
  bool Ready = Check(Port == kPmTimerPort, "PM timer port of the build matches the FADT");
  gBench.PmTimerPort = (UINT16)Port;

  bool SecureBoot = SecureBootRun();
  Ready = SetUpSmm(SecureBoot) && SetUpDrives() && Ready;
  Ready = Ready && Check(SetUpEnterpriseDrive(&gEnterprise, gDrives[0].Pci, 5), "the Enterprise drive is set up");

  if (SecureBoot && Ready) {
    CheckRefusedDriverImages(ImageHandle);
  }
  EFI_HANDLE Driver = nullptr;
  EFI_STATUS Status = LoadDriverFromOwnDevice(ImageHandle, u"\\EFI\\drivesec\\drivesec.efi", &Driver);
  CheckStatus(Status, EFI_SUCCESS, "drivesec.efi loads and starts");
  if (!EFI_ERROR(Status)) {
    CheckDriverImage(Driver);
  }
  Status = gBS->LocateProtocol(&kDriveRegistrationGuid, nullptr, (VOID **)&gBench.Registration);
  Ready = CheckStatus(Status, EFI_SUCCESS, "DriveRegistrationProtocol is installed") && Ready;

  if (Ready) {
    PrintLine("step: signal EndOfDxe");
    CheckStatus(SignalGroup(&gEfiEndOfDxeEventGroupGuid), EFI_SUCCESS, "EndOfDxe signalled");
    CheckReservedBufferMessage(0);
    CheckStatus(SignalGroup(&gEfiEndOfDxeEventGroupGuid), EFI_SUCCESS, "EndOfDxe signalled again");
    // Count covers both signals. An accepted first message leaves it at 1; a refused one is sent
    // again on the second signal, which makes 2.
    if (gBench.SmmAnswer == EFI_SUCCESS) {
      CheckValue(nullptr, gBench.Smm->Count, 1, "the driver closed its EndOfDxe event after the send");
    } else {
      CheckValue(nullptr, gBench.Smm->Count, 2, "the EndOfDxe event stays open after a refused send");
      CheckReservedBufferMessage(1);
    }

    CheckRefusedAttaches();
    // The first attach returns the status of creating the ReadyToBoot event,
    // the later ones that of their hand-off to SMM.
    for (UINTN I = 0; I < kDriveCount; I++) {
      AttachAndCheck(&gDrives[I], I == 0 ? EFI_SUCCESS : gBench.SmmAnswer);
    }
    BeginStep(&gDrives[0], "attach the same drive again");
    UINTN Before = gBench.Smm->Count;
    // AttachDevice finds its own protocol on the handle and leaves before allocating, so the first
    // attach's instance stays in the record.
    CheckStatus(gDrives[0].Name, gBench.Registration->AttachDevice(RecordOf(&gDrives[0]), kDeviceKindPort),
                EFI_ALREADY_STARTED, "a second attach");
    CheckValue(gDrives[0].Name, gBench.Smm->Count, Before, "a second attach sends nothing to SMM");
    CheckExcludedDrive();

    for (TestDrive &D : gDrives) {
      RunLifecycle(&D);
    }
    AttachAndCheck(&gEnterprise, gBench.SmmAnswer);  // not the first attach: the hand-off's status
    RunEnterpriseLifecycle(&gEnterprise);
    ProvisionAndLock(&gDrives[0]);

    PrintLine("step: signal ReadyToBoot");
    // The log already holds the messages of the attaches, so the count is taken again for
    // CheckReadyToBootMessages to start from.
    Before = gBench.Smm->Count;
    CheckStatus(SignalGroup(&gEfiEventReadyToBootGuid), EFI_SUCCESS, "ReadyToBoot signalled");
    CheckReadyToBootMessages(Before, &gDrives[1]);

    RunAfterReadyToBoot(&gDrives[0]);
    for (TestDrive &D : gDrives) {
      CheckNoViolations(&D);
    }
    CheckNoViolations(&gExcluded);
    CheckNoViolations(&gEnterprise);
    CheckValue(nullptr, gBench.Smm->Dropped, 0, "every SMM message had a header the stand-in could read");
    if (SecureBoot) {
      CheckSmmAnswers();
    }
  }

  PrintSummary();
  EFI_RUNTIME_SERVICES *Runtime = (EFI_RUNTIME_SERVICES *)SystemTable->RuntimeServices;
  Runtime->ResetSystem(EfiResetShutdown, EFI_SUCCESS, 0, nullptr);
  return EFI_SUCCESS;
}
