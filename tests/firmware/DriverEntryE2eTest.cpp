// The driver as the firmware and the storage drivers meet it: entry point,
// AttachDevice and DetachDevice through the located registration protocol,
// the EndOfDxe and ReadyToBoot groups, against simulated drives.
#include <gtest/gtest.h>

#include <cstring>

#include "firmware/DriverEntry.h"
#include "firmware/Guids.h"
#include "platform/Guids.h"
#include "records/DriveSecurityProtocol.h"
#include "records/DriverState.h"
#include "tests/support/PlatformBench.h"

namespace {

using testsupport::Password;
using testsupport::PlatformBench;
using testsupport::StatusWord;
using sim::SmmMessageKind;

// Provisions the drive through its protocol; it is then locked.
void Provision(PlatformBench &Bench, size_t Index, const char *Admin) {
  // The ASSERTs below leave only this helper, so a test goes on after a failed provisioning and
  // its later checks may fail as well.
  Password P(Admin);
  DriveSecurityProtocol *Security = Bench.Security(Index);
  ASSERT_NE(Security, nullptr);
  ASSERT_EQ(Security->SetPassword(Security, DRIVE_PASSWORD_ADMIN, P.Data()), EFI_SUCCESS);
}

// Follows drives of all three kinds through one boot: attach after EndOfDxe, one SMM description
// per drive, the handover at ReadyToBoot, then detach. The order matters, because the records are
// compared by position and an attach after ReadyToBoot no longer reaches SMM.
TEST(DriverEntryE2e, WholeBoot_DrivesOfEveryKind_AttachedDescribedToSmmAndCapturedAtReadyToBoot) {
  PlatformBench Bench;
  sim::DriveConfig WithMedia;
  WithMedia.mediaId = 5;  // the kind-1 drive's commands carry its block media id
  // Port 3 and port multiplier port 1; both values must come back in this drive's SMM record and
  // in no other.
  size_t Port = Bench.AddRootPortDrive(WithMedia, 3, 1);
  size_t RootController = Bench.AddControllerDrive(0, {});
  sim::DriveConfig Pyrite;
  Pyrite.ssc = sim::Ssc::Pyrite2;
  size_t BridgedController = Bench.AddControllerDrive(1, Pyrite);
  sim::DriveConfig Opalite;
  Opalite.ssc = sim::Ssc::Opalite;
  Opalite.baseComId = 0x1000;
  size_t DeepController = Bench.AddControllerDrive(2, Opalite);
  // The 1 asks for the long timeout, which the SMM record of this drive alone must show.
  size_t Direct = Bench.AddDirectDrive({}, 1);
  // This is the attach order. SMM record N is later matched with Drives[N], so the two must stay
  // in step.
  const size_t Drives[] = {Port, RootController, BridgedController, DeepController, Direct};

  ASSERT_EQ(Bench.Boot(), EFI_SUCCESS);
  Bench.EndOfDxe();
  EXPECT_TRUE(Bench.Smm().ReservedBufferKnown());
  EXPECT_EQ(Bench.Smm().ReservedBufferAddress(), (uint64_t)(uintptr_t)gDriver.SmmReservedBuffer);

  for (size_t I : Drives) {
    SCOPED_TRACE(Bench.Storage().Describe(I));
    EXPECT_EQ(Bench.Storage().Attach(I), EFI_SUCCESS);
    DriveSecurityProtocol *Security = Bench.Security(I);
    ASSERT_NE(Security, nullptr);
    EXPECT_EQ(Security->Owner, Bench.Storage().Record(I));
    EXPECT_EQ(Security->Kind, Bench.Storage().Kind(I));
    EXPECT_EQ(Bench.Storage().InstanceSlot(I), Security);
    PsidRevertProtocol *Psid = Bench.Storage().PsidRevert(I);
    ASSERT_NE(Psid, nullptr);
    EXPECT_EQ(Psid->Security, Security);
    EXPECT_EQ(StatusWord(Security) & 0x0001, 0x0001);  // locking supported
  }
  // Attaching creates this event; the entry point doesn't, as the excluded-drive test shows with
  // its null.
  EXPECT_NE(gDriver.ReadyToBootEvent, nullptr);

  // One description per drive, each with its own kind's fields only.
  const std::vector<sim::SmmDriveRecordSeen> &Records = Bench.Smm().DriveRecords();
  ASSERT_EQ(Records.size(), 5u);
  for (size_t N = 0; N < 5; N++) {
    size_t I = Drives[N];
    SCOPED_TRACE(Bench.Storage().Describe(I));
    const sim::SmmDriveRecordSeen &R = Records[N];
    sim::SimPciDevice &Pci = Bench.Storage().Pci(I);
    EXPECT_EQ(R.Kind, Bench.Storage().Kind(I));
    EXPECT_EQ(R.Flags, 0);
    EXPECT_FALSE(R.HasAdminCredential);
    EXPECT_FALSE(R.HasUserCredential);
    // No password has been set, so a nonzero address or a set credential flag would describe
    // secrets that don't exist.
    EXPECT_EQ(R.AdminPasswordAddress, 0u);
    EXPECT_EQ(R.UserPasswordAddress, 0u);
    EXPECT_EQ(R.Bus, Pci.Bus());
    EXPECT_EQ(R.Device, Pci.Device());
    EXPECT_EQ(R.Function, Pci.Function());
    EXPECT_EQ(R.Port, I == Port ? 3 : 0);
    EXPECT_EQ(R.PortMultiplierPort, I == Port ? 1 : 0);
    // Handle and device block exclude each other: a direct drive sends handle 0 and its block, the
    // other kinds a handle and a zeroed block.
    EXPECT_EQ(R.DeviceHandle, I == Direct ? 0u : (uint64_t)(uintptr_t)Bench.Storage().DriveHandle(I));
    EXPECT_EQ(R.LongTimeout, I == Direct ? 1 : 0);
    std::array<uint8_t, kDeviceBlockSize> Block{};
    if (I == Direct) {
      Block = PlatformBench::DeviceBlockFor(I);
    }
    EXPECT_EQ(R.DeviceBlock, Block);
  }

  Bench.ReadyToBoot();
  EXPECT_EQ(gDriver.ReadyToBootSeen, 1);
  // Kind-2 controllers only: 7 on the root bus, 5 + 7 behind one bridge,
  // 5 + 5 + 7 behind two.
  EXPECT_TRUE(Bench.Smm().PciTableReceived());
  // The sum is 7 + 12 + 17 = 36 for the three controllers at depth 0, 1 and 2. The port and direct
  // drives add nothing.
  EXPECT_EQ(Bench.Smm().PciRegisters().size(), 36u);
  EXPECT_TRUE(Bench.Smm().ReadyToBootNoticed());
  EXPECT_TRUE(Bench.Smm().Unregistered());
  EXPECT_TRUE(Bench.Smm().FollowUpReceived());
  EXPECT_EQ(gDriver.SmmCommBuffer, nullptr);

  // The drives stay usable after ReadyToBoot, then leave cleanly.
  for (size_t I : Drives) {
    SCOPED_TRACE(Bench.Storage().Describe(I));
    EXPECT_EQ(StatusWord(Bench.Security(I)) & 0x0002, 0);  // the locking-enabled bit is clear
    EXPECT_EQ(Bench.Storage().Detach(I), EFI_SUCCESS);
    EXPECT_EQ(Bench.Security(I), nullptr);
    EXPECT_EQ(Bench.Storage().PsidRevert(I), nullptr);
    EXPECT_EQ(Bench.Storage().InstanceSlot(I), nullptr);
    EXPECT_EQ(Bench.Storage().ContextSlot(I), nullptr);
  }
  // What outlives the drives: five detaches must have returned every instance, context and MSID
  // buffer, so only blocks that belong to the driver as a whole remain.
  EXPECT_EQ(Bench.Firmware().LiveAllocationCount(), 4u);  // registration, reserved buffer, session records
  EXPECT_TRUE(Bench.Clean());
}

TEST(DriverEntryE2e, AttachSameDriveTwice_SecondIsAlreadyStartedAndAllocatesNothing) {
  PlatformBench Bench;
  size_t Drive = Bench.AddRootPortDrive();
  ASSERT_EQ(Bench.Boot(), EFI_SUCCESS);
  ASSERT_EQ(Bench.Storage().Attach(Drive), EFI_SUCCESS);
  DriveSecurityProtocol *First = Bench.Security(Drive);
  // Totals taken before the second call; they must not move, so even a block taken and freed at
  // once would show.
  uint64_t Allocations = Bench.Firmware().AllocationCount();
  size_t SmmCalls = Bench.Smm().Calls().size();

  EXPECT_EQ(Bench.Storage().Attach(Drive), EFI_ALREADY_STARTED);
  EXPECT_EQ(Bench.Firmware().AllocationCount(), Allocations);
  EXPECT_EQ(Bench.Security(Drive), First);
  EXPECT_EQ(Bench.Storage().InstanceSlot(Drive), First);
  EXPECT_EQ(Bench.Smm().Calls().size(), SmmCalls);
  EXPECT_TRUE(Bench.Clean());
}

TEST(DriverEntryE2e, AttachRecordThatNamesNoDrive_RefusedBeforeAnyAllocation) {
  struct Case {
    const char *Name;
    bool UseRecord;
    UINT32 Kind;
    EFI_STATUS Expected;
  };
  const Case Cases[] = {
      {"kind 0", true, 0, EFI_UNSUPPORTED},
      {"kind 4", true, 4, EFI_UNSUPPORTED},
      {"no record, kind 1", false, kDeviceKindPort, EFI_NOT_FOUND},
      {"no record, kind 3", false, kDeviceKindDirect, EFI_NOT_FOUND},
      {"kind 2 with an empty device list", true, kDeviceKindController, EFI_NOT_FOUND},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.Name);
    PlatformBench Bench;
    // Lends its record to the bad-kind rows too. As kind 2 the same record gives EFI_NOT_FOUND, so
    // EFI_UNSUPPORTED there shows that the kind is judged before the record's contents.
    size_t Empty = Bench.AddEmptyController();
    ASSERT_EQ(Bench.Boot(), EFI_SUCCESS);
    uint64_t Allocations = Bench.Firmware().AllocationAttempts();
    StorageDeviceRecord *Record = C.UseRecord ? Bench.Storage().Record(Empty) : nullptr;
    EXPECT_EQ(Bench.Storage().AttachRaw(Record, C.Kind), C.Expected);
    EXPECT_EQ(Bench.Firmware().AllocationAttempts(), Allocations);
    EXPECT_EQ(Bench.Smm().DriveRecords().size(), 0u);
    EXPECT_TRUE(Bench.Clean());
  }
}

TEST(DriverEntryE2e, HandleWithoutSecurityCommandProtocol_OnlyDirectDriveAttaches) {
  struct Case {
    UINT32 Kind;
    EFI_STATUS Expected;
  };
  // The UEFI answer of a test-only OpenProtocol for a protocol the handle lacks.
  const Case Cases[] = {
      {kDeviceKindPort, EFI_UNSUPPORTED},
      {kDeviceKindController, EFI_UNSUPPORTED},
      {kDeviceKindDirect, EFI_SUCCESS},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(testing::Message() << "kind " << C.Kind);
    PlatformBench Bench;
    size_t Drive = C.Kind == kDeviceKindPort         ? Bench.AddRootPortDrive()
                   : C.Kind == kDeviceKindController ? Bench.AddControllerDrive(0)
                                                     : Bench.AddDirectDrive();
    Bench.Storage().RemoveSecurityCommandProtocol(Drive);
    ASSERT_EQ(Bench.Boot(), EFI_SUCCESS);
    EXPECT_EQ(Bench.Storage().Attach(Drive), C.Expected);
    // One check for both outcomes: a protocol is there exactly when the attach was to succeed. The
    // next line does the same for traffic, so a refused drive must not have been read from at all.
    EXPECT_EQ(Bench.Security(Drive) != nullptr, C.Expected == EFI_SUCCESS);
    EXPECT_EQ(Bench.Drive(Drive).ReceiveCount() != 0, C.Expected == EFI_SUCCESS);
    EXPECT_TRUE(Bench.Clean());
  }
}

TEST(DriverEntryE2e, DriveWithoutTcgProtocolOrWithUnknownSsc_RefusedAndNothingKept) {
  struct Case {
    const char *Name;
    sim::DriveConfig Config;
  };
  sim::DriveConfig NoTcg;
  NoTcg.supportedProtocols = {0x00, 0xEE};
  sim::DriveConfig Opal1;
  Opal1.ssc = sim::Ssc::Opal1;
  sim::DriveConfig None;
  None.ssc = sim::Ssc::None;
  const Case Cases[] = {{"protocol 1 not listed", NoTcg}, {"Opal SSC 1", Opal1}, {"no SSC", None}};
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.Name);
    PlatformBench Bench;
    size_t Drive = Bench.AddRootPortDrive(C.Config);
    ASSERT_EQ(Bench.Boot(), EFI_SUCCESS);
    // The refusal comes after the drive has been asked what it supports, so a context may exist by
    // then; the empty slots below show that none is left in the record.
    EXPECT_EQ(Bench.Storage().Attach(Drive), EFI_UNSUPPORTED);
    EXPECT_EQ(Bench.Security(Drive), nullptr);
    EXPECT_EQ(Bench.Storage().InstanceSlot(Drive), nullptr);
    EXPECT_EQ(Bench.Storage().ContextSlot(Drive), nullptr);
    EXPECT_EQ(Bench.Smm().DriveRecords().size(), 0u);
    EXPECT_TRUE(Bench.Clean());
  }
}

// Every allocation an attach makes, failed in turn: an attach either
// succeeds or reports the failure and leaves the record as it was, with
// nothing leaked; a later attach of the same drive then works.
TEST(DriverEntryE2e, AttachAllocationFails_ReportedWithSlotsEmptyAndNothingLeaked) {
  uint64_t Attempts = 0;
  {
    // Measures how many allocations one attach tries. The inner block ends this bench before the
    // loop builds its own, since gDriver is a single global.
    PlatformBench Reference;
    size_t Drive = Reference.AddRootPortDrive();
    ASSERT_EQ(Reference.Boot(), EFI_SUCCESS);
    uint64_t Before = Reference.Firmware().AllocationAttempts();
    ASSERT_EQ(Reference.Storage().Attach(Drive), EFI_SUCCESS);
    Attempts = Reference.Firmware().AllocationAttempts() - Before;
  }
  ASSERT_GE(Attempts, 5u);  // two instances, context, session records, MSID buffer

  unsigned Reported = 0;
  for (uint64_t N = 1; N <= Attempts; N++) {
    SCOPED_TRACE(testing::Message() << "failing allocation " << N << " of " << Attempts);
    PlatformBench Bench;
    size_t Drive = Bench.AddRootPortDrive();
    ASSERT_EQ(Bench.Boot(), EFI_SUCCESS);
    // Armed after Boot, so N counts from the attach's first allocation and not from those of the
    // entry point.
    Bench.Firmware().FailAllocationAttempt(N);
    EFI_STATUS Status = Bench.Storage().Attach(Drive);
    // Disarmed at once, so that the retry below and the clean-up run with a working pool.
    Bench.Firmware().FailAllocationAttempt(0);
    // An attach may do without some allocation, but then it has to be complete: both the protocol
    // and the context must be in place.
    if (Status == EFI_SUCCESS) {
      EXPECT_NE(Bench.Security(Drive), nullptr);
      EXPECT_NE(Bench.Storage().ContextSlot(Drive), nullptr);
    } else {
      Reported++;
      // Discovery reports a drive it could not read as unsupported.
      EXPECT_TRUE(Status == EFI_OUT_OF_RESOURCES || Status == EFI_UNSUPPORTED) << std::hex << Status;
      EXPECT_EQ(Bench.Security(Drive), nullptr);
      EXPECT_EQ(Bench.Storage().InstanceSlot(Drive), nullptr);
      EXPECT_EQ(Bench.Storage().ContextSlot(Drive), nullptr);
      // Checked before the retry, which would allocate again and hide what the failed attach left
      // behind.
      EXPECT_TRUE(Bench.NoLeak());
      EXPECT_EQ(Bench.Storage().Attach(Drive), EFI_SUCCESS);
      EXPECT_NE(Bench.Security(Drive), nullptr);
    }
    EXPECT_TRUE(Bench.Clean());
  }
  // Some allocations may fail without harm to the attach, but at least five must make it report an
  // error; otherwise swallowed failures would pass unseen.
  EXPECT_GE(Reported, 5u);
}

TEST(DriverEntryE2e, InstallOfProtocolPairFails_InstancesAndContextReleasedSlotsEmpty) {
  PlatformBench Bench;
  size_t Drive = Bench.AddRootPortDrive();
  // Someone else's PSID revert interface on the handle makes the pair's install fail.
  uint64_t Foreign = 0;
  EFI_HANDLE Handle = Bench.Storage().DriveHandle(Drive);
  // Only the address of Foreign matters. It shows later that the interface on the handle is still
  // this one and wasn't removed when the driver rolled back its own work.
  ASSERT_EQ(Bench.Firmware().Install(&Handle, gPsidRevertProtocolGuid, &Foreign), EFI_SUCCESS);
  ASSERT_EQ(Bench.Boot(), EFI_SUCCESS);

  EFI_STATUS Status = Bench.Storage().Attach(Drive);
  EXPECT_TRUE(EFI_ERROR(Status));
  EXPECT_FALSE(Bench.Firmware().HasProtocol(Handle, gDriveSecurityProtocolGuid));
  EXPECT_EQ(Bench.Firmware().ProtocolInterface(Handle, gPsidRevertProtocolGuid), &Foreign);
  EXPECT_EQ(Bench.Storage().InstanceSlot(Drive), nullptr);
  EXPECT_EQ(Bench.Storage().ContextSlot(Drive), nullptr);
  EXPECT_EQ(Bench.Smm().DriveRecords().size(), 0u);
  EXPECT_TRUE(Bench.NoLeak());
  EXPECT_TRUE(Bench.NoViolations());
  EXPECT_TRUE(Bench.NoOpenSession());
  // The refused install is the firmware's answer this test provoked.
  EXPECT_EQ(Bench.Firmware().Errors().size(), 1u);
}

TEST(DriverEntryE2e, ExcludedDrive_AttachSucceedsButLeavesNoProtocolNoSmmRecordNoEvent) {
  PlatformBench Bench;
  size_t Drive = Bench.AddRootPortDrive();
  Bench.Storage().MarkExcluded(Drive);
  ASSERT_EQ(Bench.Boot(), EFI_SUCCESS);

  // An excluded drive counts as a success, so a caller can't tell from the status whether the
  // drive has protocols.
  EXPECT_EQ(Bench.Storage().Attach(Drive), EFI_SUCCESS);
  EXPECT_EQ(Bench.Security(Drive), nullptr);
  EXPECT_EQ(Bench.Storage().PsidRevert(Drive), nullptr);
  EXPECT_EQ(Bench.Storage().InstanceSlot(Drive), nullptr);
  EXPECT_EQ(Bench.Storage().ContextSlot(Drive), nullptr);
  EXPECT_EQ(Bench.Smm().DriveRecords().size(), 0u);
  EXPECT_EQ(gDriver.ReadyToBootEvent, nullptr);
  EXPECT_EQ(Bench.Drive(Drive).TperResetCount(), 0u);
  // Detaching what the exclusion already detached releases nothing twice.
  EXPECT_EQ(Bench.Storage().Detach(Drive), EFI_SUCCESS);
  EXPECT_TRUE(Bench.Clean());
}

// After ReadyToBoot an attach still installs both protocols although it returns an error, so the
// status alone doesn't say whether the drive is usable.
TEST(DriverEntryE2e, AttachAfterReadyToBoot_ProtocolsUsableButErrorAndNoResetNoSmm) {
  PlatformBench Bench;
  size_t Early = Bench.AddRootPortDrive();
  size_t Late = Bench.AddRootPortDrive();
  ASSERT_EQ(Bench.Boot(), EFI_SUCCESS);
  ASSERT_EQ(Bench.Storage().Attach(Early), EFI_SUCCESS);
  ASSERT_EQ(Bench.Storage().Attach(Late), EFI_SUCCESS);
  // Make the late drive one that an attach would TPer-reset: provisioned, unlocked.
  Provision(Bench, Late, "late-admin");
  Password P("late-admin");
  // Leaves the drive unlocked across the detach. In the same state before ReadyToBoot an attach
  // resets it once, as the table test further down shows; here the count must stay 0.
  ASSERT_EQ(Bench.Security(Late)->Unlock(Bench.Security(Late), DRIVE_PASSWORD_ADMIN, P.Data()), EFI_SUCCESS);
  ASSERT_EQ(Bench.Storage().Detach(Late), EFI_SUCCESS);
  Bench.ReadyToBoot();
  // Taken after ReadyToBoot, so that its own messages are in the count and only the attach and the
  // unlock below could change it.
  size_t SmmCalls = Bench.Smm().Calls().size();

  EXPECT_EQ(Bench.Storage().Attach(Late), EFI_UNSUPPORTED);  // the failed exclusion test
  ASSERT_NE(Bench.Security(Late), nullptr);
  EXPECT_NE(Bench.Storage().PsidRevert(Late), nullptr);
  EXPECT_EQ(Bench.Drive(Late).TperResetCount(), 0u);
  EXPECT_FALSE(Bench.Drive(Late).ReadLocked());
  EXPECT_EQ(StatusWord(Bench.Security(Late)) & 0x0006, 0x0002);  // locking enabled, not locked
  // An unlock still works but nothing reaches SMM any more.
  Bench.Drive(Late).PowerCycle();
  ASSERT_TRUE(Bench.Drive(Late).ReadLocked());
  EXPECT_EQ(Bench.Security(Late)->Unlock(Bench.Security(Late), DRIVE_PASSWORD_ADMIN, P.Data()), EFI_SUCCESS);
  EXPECT_FALSE(Bench.Drive(Late).ReadLocked());
  EXPECT_EQ(Bench.Smm().Calls().size(), SmmCalls);
  EXPECT_TRUE(Bench.Clean());
}

TEST(DriverEntryE2e, FirmwareBelowUefi2_AttachesReportUnsupportedUntilTheEventCanBeCreated) {
  PlatformBench Bench;
  size_t First = Bench.AddRootPortDrive();
  size_t Second = Bench.AddDirectDrive();
  size_t Third = Bench.AddControllerDrive(0);
  ASSERT_EQ(Bench.Boot(), EFI_SUCCESS);
  // The major version is in the upper 16 bits: 0x0001000A is 1.10 and the 0x00020000 below is 2.0.
  // CreateEventEx, which can put an event into a group, exists only from 2.0 on. Set after Boot,
  // so only the attaches see the old revision.
  Bench.Firmware().SetRevision(0x0001000A);

  EXPECT_EQ(Bench.Storage().Attach(First), EFI_UNSUPPORTED);
  EXPECT_NE(Bench.Security(First), nullptr);  // attached all the same
  EXPECT_EQ(Bench.Storage().Attach(Second), EFI_UNSUPPORTED);
  EXPECT_NE(Bench.Security(Second), nullptr);
  EXPECT_EQ(gDriver.ReadyToBootEvent, nullptr);
  EXPECT_EQ(Bench.Smm().DriveRecords().size(), 2u);

  Bench.Firmware().SetRevision(0x00020000);
  // Event creation is tried again at an attach as long as no event exists, so one success here is
  // enough for the whole driver.
  EXPECT_EQ(Bench.Storage().Attach(Third), EFI_SUCCESS);
  EXPECT_NE(gDriver.ReadyToBootEvent, nullptr);
  EXPECT_TRUE(Bench.Clean());
}

TEST(DriverEntryE2e, NoSmmCommunication_FirstAttachGivesEventStatusLaterOnesTheLocateFailure) {
  PlatformBench Bench(sim::PlatformOptions{sim::SmmHandler::None});
  size_t First = Bench.AddRootPortDrive();
  size_t Second = Bench.AddControllerDrive(1);
  ASSERT_EQ(Bench.Boot(), EFI_SUCCESS);
  Bench.EndOfDxe();

  // SMM communication is absent for both drives, yet the two results differ. The first attach
  // still has the event to create and returns the status of that; the second finds it there, and
  // the failed search for SMM communication shows through.
  EXPECT_EQ(Bench.Storage().Attach(First), EFI_SUCCESS);
  EXPECT_EQ(Bench.Storage().Attach(Second), EFI_NOT_FOUND);
  EXPECT_NE(Bench.Security(First), nullptr);
  EXPECT_NE(Bench.Security(Second), nullptr);
  Bench.ReadyToBoot();
  EXPECT_EQ(gDriver.SmmCommBuffer, nullptr);  // released all the same
  EXPECT_EQ(Bench.Smm().Calls().size(), 0u);
  EXPECT_TRUE(Bench.Clean());
}

// The TPer reset at attach relocks a drive that is provisioned but unlocked,
// and only that one.
TEST(DriverEntryE2e, AttachOfProvisionedDrive_TperResetOnlyWhenLockingEnabledAndUnlocked) {
  struct Case {
    const char *Name;
    bool Provisioned;
    // Makes sense only with Provisioned, as the unlock uses the password that provisioning set.
    bool Unlocked;
    uint32_t Resets;
  };
  const Case Cases[] = {
      {"factory drive", false, false, 0},
      {"provisioned, locked", true, false, 0},
      {"provisioned, unlocked", true, true, 1},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.Name);
    PlatformBench Bench;
    size_t Drive = Bench.AddRootPortDrive();
    ASSERT_EQ(Bench.Boot(), EFI_SUCCESS);
    ASSERT_EQ(Bench.Storage().Attach(Drive), EFI_SUCCESS);
    if (C.Provisioned) {
      Provision(Bench, Drive, "reset-admin");
    }
    if (C.Unlocked) {
      Password P("reset-admin");
      ASSERT_EQ(Bench.Security(Drive)->Unlock(Bench.Security(Drive), DRIVE_PASSWORD_ADMIN, P.Data()), EFI_SUCCESS);
    }
    ASSERT_EQ(Bench.Storage().Detach(Drive), EFI_SUCCESS);
    // The count runs on across attaches, so the difference belongs to the second attach alone.
    uint32_t Before = Bench.Drive(Drive).TperResetCount();

    EXPECT_EQ(Bench.Storage().Attach(Drive), EFI_SUCCESS);
    EXPECT_EQ(Bench.Drive(Drive).TperResetCount() - Before, C.Resets);
    // Both provisioned rows end locked, by different ways: one was never unlocked, the other was
    // open until the reset closed it. The factory drive has no locking enabled and stays readable.
    EXPECT_EQ(Bench.Drive(Drive).ReadLocked(), C.Provisioned);
    EXPECT_TRUE(Bench.Clean());
  }
}

TEST(DriverEntryE2e, DetachPaths_StatusAndWhatIsReleased) {
  PlatformBench Bench;
  size_t Drive = Bench.AddRootPortDrive();
  size_t Never = Bench.AddDirectDrive();
  size_t Empty = Bench.AddEmptyController();
  ASSERT_EQ(Bench.Boot(), EFI_SUCCESS);
  ASSERT_EQ(Bench.Storage().Attach(Drive), EFI_SUCCESS);

  EXPECT_EQ(Bench.Storage().Detach(Never), EFI_SUCCESS);      // nothing was attached
  EXPECT_EQ(Bench.Storage().Detach(Empty), EFI_UNSUPPORTED);  // no drive handle
  EXPECT_EQ(Bench.Storage().DetachRaw(nullptr, kDeviceKindPort), EFI_UNSUPPORTED);
  EXPECT_EQ(Bench.Storage().DetachRaw(Bench.Storage().Record(Drive), 0), EFI_UNSUPPORTED);
  EXPECT_EQ(Bench.Storage().DetachRaw(Bench.Storage().Record(Drive), 5), EFI_UNSUPPORTED);
  // The refused calls, two of them with this drive's own record, must not have detached it.
  EXPECT_NE(Bench.Security(Drive), nullptr);

  size_t LiveBefore = Bench.Firmware().LiveAllocationCount();
  EXPECT_EQ(Bench.Storage().Detach(Drive), EFI_SUCCESS);
  // Fewer than the five or more allocations of a first attach: the session records belong to the
  // driver and stay for the next drive.
  EXPECT_EQ(Bench.Firmware().LiveAllocationCount(), LiveBefore - 4);  // two instances, context, MSID
  EXPECT_EQ(Bench.Security(Drive), nullptr);
  EXPECT_EQ(Bench.Storage().InstanceSlot(Drive), nullptr);
  EXPECT_EQ(Bench.Storage().ContextSlot(Drive), nullptr);
  // A second detach finds nothing to release (the strict pool would refuse a double free).
  EXPECT_EQ(Bench.Storage().Detach(Drive), EFI_SUCCESS);
  EXPECT_EQ(Bench.Firmware().LiveAllocationCount(), LiveBefore - 4);
  // And the drive can come back.
  EXPECT_EQ(Bench.Storage().Attach(Drive), EFI_SUCCESS);
  EXPECT_NE(Bench.Security(Drive), nullptr);
  EXPECT_TRUE(Bench.Clean());
}

}  // namespace
