// Resume from S3: the boot-services driver is gone, the drives lost power
// and the PCI bridges their programming. The SMM handler stand-in must bring
// every drive it was given a credential for back, using only what the driver
// handed it: the drive descriptions, the credentials and the PCI register
// table. It sends the unlock itself, with its own encoder.
#include <gtest/gtest.h>

#include <map>
#include <tuple>

#include "records/DriveSecurityProtocol.h"
#include "tests/support/PlatformBench.h"
#include "tests/support/ResumeUnlock.h"

namespace {

using testsupport::Password;
using testsupport::PasswordPair;
using testsupport::PlatformBench;

// How the drives are wired to the hardware, as the handler's platform code
// knows it: PCI function and port to drive, no driver state involved.
struct Wiring {
  std::map<std::tuple<const sim::SimPciDevice *, uint16_t, uint16_t>, sim::SimDrive *> Ports;
  std::map<const sim::SimPciDevice *, sim::SimDrive *> Controllers;
  std::map<std::pair<const sim::SimPciDevice *, std::array<uint8_t, kDeviceBlockSize>>, sim::SimDrive *> Direct;

  void Add(PlatformBench &Bench, size_t Index, uint8_t Port = 0, uint8_t PortMultiplierPort = 0) {
    const sim::SimPciDevice *Pci = &Bench.Storage().Pci(Index);
    sim::SimDrive *Drive = Bench.Storage().Drive(Index);
    switch (Bench.Storage().Kind(Index)) {
      case kDeviceKindPort:
        Ports[{Pci, Port, PortMultiplierPort}] = Drive;
        break;
      case kDeviceKindController:
        Controllers[Pci] = Drive;
        break;
      default:
        Direct[{Pci, PlatformBench::DeviceBlockFor(Index)}] = Drive;
    }
  }

  // The drive a kept record names, or null with the reason.
  sim::SimDrive *Find(sim::SimPciTopology &Pci, const sim::SmmDriveRecordSeen &R, std::string *Why) {
    sim::SimPciDevice *Function = Pci.FindByLocation(R.Bus, R.Device, R.Function);
    if (Function == nullptr || !Pci.Reachable(*Function)) {
      *Why = "PCI function not reachable";
      return nullptr;
    }
    sim::SimDrive *Drive = nullptr;
    switch (R.Kind) {
      case kDeviceKindPort: {
        auto It = Ports.find({Function, R.Port, R.PortMultiplierPort});
        Drive = It == Ports.end() ? nullptr : It->second;
        break;
      }
      case kDeviceKindController: {
        auto It = Controllers.find(Function);
        Drive = It == Controllers.end() ? nullptr : It->second;
        break;
      }
      case kDeviceKindDirect: {
        auto It = Direct.find({Function, R.DeviceBlock});
        Drive = It == Direct.end() ? nullptr : It->second;
        break;
      }
    }
    if (Drive == nullptr) {
      *Why = "no drive at the place the record names";
    }
    return Drive;
  }
};

void ProvisionAndUnlock(PlatformBench &Bench, size_t Index, const char *Admin) {
  DriveSecurityProtocol *Security = Bench.Security(Index);
  ASSERT_NE(Security, nullptr);
  Password P(Admin);
  ASSERT_EQ(Security->SetPassword(Security, DRIVE_PASSWORD_ADMIN, P.Data()), EFI_SUCCESS);
  ASSERT_EQ(Security->Unlock(Security, DRIVE_PASSWORD_ADMIN, P.Data()), EFI_SUCCESS);
}

TEST(S3ResumeE2e, AfterPowerLoss_SmmHandlerUnlocksEachDriveFromWhatItWasHanded) {
  PlatformBench Bench;
  Wiring Hardware;
  size_t Port = Bench.AddRootPortDrive({}, 2, 1);
  size_t Deep = Bench.AddControllerDrive(2);
  sim::DriveConfig Pyrite;
  Pyrite.ssc = sim::Ssc::Pyrite2;
  size_t Bridged = Bench.AddControllerDrive(1, Pyrite);
  size_t Direct = Bench.AddDirectDrive();
  size_t Forgotten = Bench.AddRootPortDrive({}, 0, 0);  // provisioned, never unlocked
  Hardware.Add(Bench, Port, 2, 1);
  Hardware.Add(Bench, Deep);
  Hardware.Add(Bench, Bridged);
  Hardware.Add(Bench, Direct);
  Hardware.Add(Bench, Forgotten);
  const size_t All[] = {Port, Deep, Bridged, Direct, Forgotten};

  ASSERT_EQ(Bench.Boot(), EFI_SUCCESS);
  Bench.EndOfDxe();
  for (size_t I : All) {
    ASSERT_EQ(Bench.Storage().Attach(I), EFI_SUCCESS) << Bench.Storage().Describe(I);
  }
  // The port drive's administrator password changes after its first unlock:
  // the handler must hold the one of the last successful unlock.
  ProvisionAndUnlock(Bench, Port, "port-admin");
  PasswordPair Change("port-admin", "port-admin-2");
  ASSERT_EQ(Bench.Security(Port)->SetPassword(Bench.Security(Port), DRIVE_PASSWORD_ADMIN, Change.Data()),
            EFI_SUCCESS);
  Password PortAdmin("port-admin-2");
  ASSERT_EQ(Bench.Security(Port)->Unlock(Bench.Security(Port), DRIVE_PASSWORD_ADMIN, PortAdmin.Data()), EFI_SUCCESS);
  // The deep controller's drive is unlocked by its user.
  ProvisionAndUnlock(Bench, Deep, "deep-admin");
  PasswordPair User("deep-admin", "deep-user");
  ASSERT_EQ(Bench.Security(Deep)->SetPassword(Bench.Security(Deep), DRIVE_PASSWORD_USER, User.Data()), EFI_SUCCESS);
  Bench.Drive(Deep).PowerCycle();
  Password DeepUser("deep-user");
  ASSERT_EQ(Bench.Security(Deep)->Unlock(Bench.Security(Deep), 0, DeepUser.Data()), EFI_SUCCESS);
  ProvisionAndUnlock(Bench, Bridged, "bridged-admin");
  // A full slot: 32 characters reach SMM without a terminating NUL.
  ProvisionAndUnlock(Bench, Direct, "direct-admin-0123456789abcdefghi");
  Password ForgottenAdmin("forgotten-admin");
  ASSERT_EQ(Bench.Security(Forgotten)->SetPassword(Bench.Security(Forgotten), DRIVE_PASSWORD_ADMIN,
                                                   ForgottenAdmin.Data()),
            EFI_SUCCESS);
  Bench.ReadyToBoot();
  ASSERT_TRUE(Bench.Smm().Unregistered());

  // Suspend to RAM and back: power is lost everywhere.
  Bench.Pci().PowerLoss();
  for (size_t I : All) {
    Bench.Drive(I).PowerCycle();
    ASSERT_TRUE(Bench.Drive(I).ReadLocked()) << Bench.Storage().Describe(I);
  }
  EXPECT_FALSE(Bench.Pci().Reachable(Bench.Storage().Pci(Deep)));
  EXPECT_FALSE(Bench.Pci().Reachable(Bench.Storage().Pci(Bridged)));

  // The handler's resume path.
  ASSERT_EQ(Bench.Smm().ApplyPciRegisters(Bench.Pci()), EFI_SUCCESS);
  std::vector<sim::SimDrive *> Unlocked;
  for (const sim::SmmDriveEntry &Entry : Bench.Smm().Drives()) {
    std::string Why;
    sim::SimDrive *Drive = Hardware.Find(Bench.Pci(), Entry.Description, &Why);
    ASSERT_NE(Drive, nullptr) << "kind " << Entry.Description.Kind << ": " << Why;
    if (!Entry.HasAdminCredential && !Entry.HasUserCredential) {
      continue;  // never unlocked during boot: nothing to restore
    }
    bool Admin = Entry.HasAdminCredential;
    testsupport::ResumeUnlockResult Result =
        testsupport::ResumeUnlock(Drive->Protocol(), 0, Admin, Admin ? Entry.AdminCredential : Entry.UserCredential);
    EXPECT_EQ(Result.Status, EFI_SUCCESS) << "kind " << Entry.Description.Kind << ": " << Result.Failure;
    Unlocked.push_back(Drive);
  }
  EXPECT_EQ(Bench.Smm().Drives().size(), 5u);
  EXPECT_EQ(Unlocked.size(), 4u);
  for (size_t I : {Port, Deep, Bridged, Direct}) {
    SCOPED_TRACE(Bench.Storage().Describe(I));
    EXPECT_FALSE(Bench.Drive(I).ReadLocked());
    EXPECT_FALSE(Bench.Drive(I).WriteLocked());
  }
  EXPECT_TRUE(Bench.Drive(Forgotten).ReadLocked());
  EXPECT_TRUE(Bench.Clean());
}

// The stand-in's encoder is checked against the drive, not against the
// driver: a wrong credential is refused and leaves the drive locked.
TEST(S3ResumeE2e, ResumeUnlockWithStaleCredential_RefusedAndDriveStaysLocked) {
  PlatformBench Bench;
  size_t Drive = Bench.AddRootPortDrive();
  ASSERT_EQ(Bench.Boot(), EFI_SUCCESS);
  ASSERT_EQ(Bench.Storage().Attach(Drive), EFI_SUCCESS);
  ProvisionAndUnlock(Bench, Drive, "current");
  Bench.Drive(Drive).PowerCycle();

  testsupport::ResumeUnlockResult Stale = testsupport::ResumeUnlock(Bench.Drive(Drive).Protocol(), 0, true, "previous");
  EXPECT_EQ(Stale.Status, EFI_ACCESS_DENIED) << Stale.Failure;
  EXPECT_TRUE(Bench.Drive(Drive).ReadLocked());
  testsupport::ResumeUnlockResult Current = testsupport::ResumeUnlock(Bench.Drive(Drive).Protocol(), 0, true, "current");
  EXPECT_EQ(Current.Status, EFI_SUCCESS) << Current.Failure;
  EXPECT_FALSE(Bench.Drive(Drive).ReadLocked());
  EXPECT_TRUE(Bench.Clean());
}

}  // namespace
