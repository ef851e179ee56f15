/*
 * Runs simulated drives through the driver's per-drive protocols and compares what the driver
 * reports with the state of the drive model and the count of SMM messages. AttachAndCheck comes
 * first, because the later stages call through the protocol pointers it looks up on the drive's
 * handle. RunLifecycle then takes a new drive to a reverted one, ProvisionAndLock can prepare it
 * again, and RunAfterReadyToBoot finishes with it. The model keeps its state between steps, so a
 * step relies on the lock, password and SID state left by the one before.
 */
#include "efi/test/DriveLifecycle.h"

#include "efi/test/Checks.h"
#include "efi/test/Console.h"
#include "efi/test/SmmChecks.h"
#include "efi/test/TestGuids.h"
#include "platform/Firmware.h"
#include "platform/PortIo.h"

namespace {

// Bit 0 is locking supported, bit 1 enabled, bit 2 locked and bit 3 SID blocked, so 0x0007 is
// 0x0001 + 0x0002 + 0x0004.
constexpr UINT16 kNew = 0x0001;             // locking supported only
constexpr UINT16 kLockedDrive = 0x0007;     // supported, enabled, locked
constexpr UINT16 kUnlockedDrive = 0x0003;   // supported, enabled
constexpr UINT16 kSidBlocked = 0x0008;
// The ACPI PM timer runs at 3.579545 MHz, so a tenth of a second is 357954 ticks, rounded down.
constexpr UINT32 kPmTicksPer100Ms = 357954;
constexpr EFI_LBA kDataBlock = 1;

UINTN SmmCount() { return gBench.Smm->Count; }

void CheckDriveStatus(TestDrive *D, UINT16 Expected, const char *Name) {
  // 0xFFFF matches none of the expected words, so a GetStatus that succeeds without writing the
  // word still fails the check. The word is compared once the status has proved good.
  UINT16 Word = 0xFFFF;
  EFI_STATUS Status = D->Security->GetStatus(D->Security, &Word);
  Check(D->Name, SameValue(Status, EFI_SUCCESS, "GetStatus") && SameValue(Word, Expected, "DriveStatusWord"), Name);
}

void CheckCapabilities(TestDrive *D, UINT32 Expected, const char *Name) {
  UINT32 Word = 0xFFFFFFFF;
  EFI_STATUS Status = D->Security->GetCapabilities(D->Security, &Word);
  Check(D->Name, SameValue(Status, EFI_SUCCESS, "GetCapabilities") && SameValue(Word, Expected, "CapabilityWord"),
        Name);
}

UINTN Length(const CHAR8 *Text) {
  UINTN N = 0;
  while (Text[N] != 0) N++;
  return N;
}

// The drive holds every credential as it arrived on the wire: the caller's
// bytes reversed by the driver.
bool PinIsReversed(TestDrive *D, UINT8 Slot, const CHAR8 *Password) {
  const sim::AuthorityRow &Row = D->Disk->Model->Authorities[Slot];
  UINTN N = Length(Password);
  if (!SameValue(Row.PinLength, N, "PIN length")) return false;
  for (UINTN I = 0; I < N; I++) {
    // For the password "abc" the row must hold 'c', 'b', 'a': Pin[0] is compared with Password[2].
    if (Row.Pin[I] != (UINT8)Password[N - 1 - I]) {
      PrintLine("  PIN bytes differ");
      return false;
    }
  }
  return true;
}

// The MSID is compared byte for byte in the same order, unlike the passwords, which PinIsReversed
// expects back to front.
bool SidIsMsid(TestDrive *D) {
  const sim::DriveModel *M = D->Disk->Model;
  const sim::AuthorityRow &Sid = M->Authorities[sim::kAuthSid];
  if (!SameValue(Sid.PinLength, M->Config.MsidLength, "SID PIN length")) return false;
  for (UINT32 I = 0; I < Sid.PinLength; I++) {
    if (Sid.Pin[I] != M->Config.Msid[I]) return false;
  }
  return true;
}

// Life cycle 8 is Manufactured-Inactive, the state a revert must restore; provisioning moves it to
// 9. A lock enabled for either reads or writes fails the check.
bool FactoryState(TestDrive *D) {
  const sim::DriveModel *M = D->Disk->Model;
  return SameValue(M->LockingLifeCycle, 8, "Locking SP life cycle") && SidIsMsid(D) &&
         SameValue(M->ReadLockEnabled || M->WriteLockEnabled, 0, "lock enabled");
}

EFI_STATUS ReadData(TestDrive *D, UINT8 *Block) {
  return D->Disk->BlockIo.ReadBlocks(&D->Disk->BlockIo, D->Disk->Media.MediaId, kDataBlock, kSimDiskBlockSize, Block);
}

EFI_STATUS WriteData(TestDrive *D, UINT8 *Block) {
  return D->Disk->BlockIo.WriteBlocks(&D->Disk->BlockIo, D->Disk->Media.MediaId, kDataBlock, kSimDiskBlockSize,
                                      Block);
}

// The byte wraps at 256 and includes the drive kind: for kind 1 the block starts 1, 8, 15.
void FillPattern(TestDrive *D, UINT8 *Block) {
  for (UINTN I = 0; I < kSimDiskBlockSize; I++) Block[I] = (UINT8)(I * 7 + D->Kind);
}

// Two 33-byte fields hold the current password at offset 0 and the new one at 33. Zeroing the pair
// first supplies both terminators, so neither password may exceed 32 characters; a longer current
// one would run into the second field.
void MakePair(const CHAR8 *Current, const CHAR8 *New, CHAR8 *Pair) {
  ZeroMem(Pair, 66);
  CopyBytes(Pair, Current, Length(Current));
  CopyBytes(Pair + 33, New, Length(New));
}

UINT32 PmNow() { return IoRead32(gBench.PmTimerPort) & 0x00FFFFFF; }

void PowerCycle(TestDrive *D) {
  BeginStep(D, "power cycle");
  sim::ModelPowerCycle(D->Disk->Model);
  ShowSimDiskTrace(D->Disk);
}

// Expects a drive in its factory state with the SID not blocked. One SetPassword must put the
// password in both the SID and Admin1 rows, move the life cycle from 8 to 9 and enable the global
// range's read and write locks.
void Provision(TestDrive *D, const char *Name) {
  BeginStep(D, "provision (SetPassword, administrator)");
  EFI_STATUS Status = D->Security->SetPassword(D->Security, DRIVE_PASSWORD_ADMIN, D->AdminPassword);
  ShowSimDiskTrace(D->Disk);
  const sim::DriveModel *M = D->Disk->Model;
  Check(D->Name,
        SameValue(Status, EFI_SUCCESS, "SetPassword") && SameValue(M->LockingLifeCycle, 9, "Locking SP life cycle") &&
            PinIsReversed(D, sim::kAuthSid, D->AdminPassword) && PinIsReversed(D, sim::kAuthAdmin1, D->AdminPassword) &&
            SameValue(M->ReadLockEnabled && M->WriteLockEnabled, 1, "global range lock enabled"),
        Name);
}

// Needs a provisioned drive, since the first step expects life cycle 9 to survive the wrong PSID.
// That step must precede the real revert, which takes the drive out of that state.
void PsidRevert(TestDrive *D) {
  BeginStep(D, "PSID revert with a wrong PSID");
  CHAR8 Wrong[] = "PSID-that-is-not-on-the-label";
  EFI_STATUS Status = D->Psid->PsidRevert(D->Psid, Wrong);
  ShowSimDiskTrace(D->Disk);
  Check(D->Name,
        SameValue(Status, EFI_INVALID_PARAMETER, "PsidRevert") &&
            SameValue(D->Disk->Model->LockingLifeCycle, 9, "Locking SP life cycle"),
        "a wrong PSID is refused (the session cannot open) and changes nothing");

  BeginStep(D, "PSID revert");
  const sim::DriveModel *M = D->Disk->Model;
  CHAR8 Psid[33] = {};
  CopyBytes(Psid, M->Config.Psid, M->Config.PsidLength);
  UINT32 Erases = M->Erases;
  UINT32 Start = PmNow();
  Status = D->Psid->PsidRevert(D->Psid, Psid);
  // Masking the difference copes with one wrap of the 24-bit counter: from 0xFFFF00 to 0x000100
  // gives 0x200 ticks. A full turn takes about 4.7 seconds, and a longer revert would be measured
  // short, so the model's erase time must stay below that.
  UINT32 Elapsed = (PmNow() - Start) & 0x00FFFFFF;
  ShowSimDiskTrace(D->Disk);
  Check(D->Name,
        SameValue(Status, EFI_SUCCESS, "PsidRevert") && FactoryState(D) && SameValue(M->Erases, Erases + 1, "erases"),
        "PSID revert returns the drive to its factory state");
  // The drive answers "not ready" while it erases; the driver waits 100 ms
  // on the ACPI PM timer between polls.
  Print("  erase wait ");
  PrintDec(Elapsed / 3580);
  PrintLine(" ms by the PM timer");
  // This is a lower bound on the whole call: with two extra polls Elapsed must reach 715908 ticks,
  // which the line above prints as 199 ms.
  Check(D->Name, Elapsed >= M->Config.EraseExtraPolls * kPmTicksPer100Ms,
        "the erase polls are spaced 100 ms apart on the real PM timer");
  CheckDriveStatus(D, kNew, "GetStatus after the PSID revert shows a new drive");
}

}  // namespace

void BeginStep(TestDrive *D, const char *What) {
  Print("step: ");
  Print(What);
  Print(" -- ");
  PrintLine(D->Name);
}

void AttachAndCheck(TestDrive *D, EFI_STATUS Expected) {
  BeginStep(D, "attach (AttachDevice)");
  UINTN Before = SmmCount();
  EFI_STATUS Status = gBench.Registration->AttachDevice(RecordOf(D), D->Kind);
  ShowSimDiskTrace(D->Disk);
  CheckStatus(D->Name, Status, Expected, "AttachDevice");
  // The record's layout depends on its kind, so the kind picks the slot to read; Direct serves
  // whatever is neither port nor controller.
  DriveSecurityProtocol *Slot = D->Kind == kDeviceKindPort         ? D->Port.SecurityInstance
                                : D->Kind == kDeviceKindController ? D->Controller.SecurityInstance
                                                                   : D->Direct.SecurityInstance;
  // FindDriveProtocols has to stay first in the chain, because the comparisons after it
  // dereference D->Security and D->Psid.
  Check(D->Name,
        FindDriveProtocols(D) && D->Security == Slot && D->Psid->Security == D->Security &&
            D->Security->Owner == RecordOf(D) && SameValue(D->Security->Kind, D->Kind, "Kind"),
        "both protocols on the drive handle, the record's slot names the instance");
  if (Expected == EFI_SUCCESS || Expected == gBench.SmmAnswer) {  // the attach ran to its hand-off
    CheckValue(D->Name, SmmCount(), Before + 1, "attach sends one message to SMM");
    CheckDriveRecordMessage(D, Before, 0, nullptr, FALSE, "SMM drive description carries no credential");
  }
}

// Needs a factory-state drive that AttachAndCheck has attached. The full run ends in the factory
// state again, which is where ProvisionAndLock starts; the early return after a failed re-attach
// leaves the drive provisioned.
void RunLifecycle(TestDrive *D) {
  if (!Check(D->Name, D->Security != nullptr, "the drive is attached for its lifecycle")) {
    return;
  }
  UINT8 Pattern[kSimDiskBlockSize];
  UINT8 Block[kSimDiskBlockSize];
  FillPattern(D, Pattern);

  BeginStep(D, "status of a new drive (GetStatus, GetCapabilities)");
  CheckDriveStatus(D, kNew, "a new drive reports locking supported, not enabled");
  CheckCapabilities(D, 0xA, "a new drive's capabilities");

  // Taken before provisioning, so the later total of Before + 1 covers both calls: none from
  // SetPassword, one from Unlock.
  UINTN Before = SmmCount();
  Provision(D, "provisioning takes ownership and locks the global range");
  CheckDriveStatus(D, kLockedDrive, "GetStatus after provisioning: enabled and locked");
  CheckStatus(D->Name, ReadData(D, Block), EFI_DEVICE_ERROR, "a locked drive refuses reads");

  BeginStep(D, "unlock as administrator");
  // The extra bit 0x0002 lies outside 0x0101, so the record checked below shows that the driver
  // masks the flags before passing them on.
  EFI_STATUS Status = D->Security->Unlock(D->Security, DRIVE_PASSWORD_ADMIN | DRIVE_PASSWORD_SMM_FLAG | 0x0002,
                                          D->AdminPassword);
  ShowSimDiskTrace(D->Disk);
  CheckStatus(D->Name, Status, EFI_SUCCESS, "Unlock as administrator");
  CheckDriveStatus(D, kUnlockedDrive, "GetStatus after unlock: enabled, not locked");
  CheckStatus(D->Name, WriteData(D, Pattern), EFI_SUCCESS, "the unlocked drive takes a write");
  CheckValue(D->Name, SmmCount(), Before + 1, "provisioning sends nothing to SMM, the unlock one record");
  CheckDriveRecordMessage(D, Before, 0x0101, D->AdminPassword, TRUE,
                          "SMM gets the administrator credential, flags AND 0x0101");
  CheckCommBufferCleared(D, Before, "no credential stays in the SMM buffer after the send");

  BeginStep(D, "set the user password (SetPassword, user)");
  CHAR8 Pair[66];
  MakePair(D->AdminPassword, D->UserPassword, Pair);
  Status = D->Security->SetPassword(D->Security, DRIVE_PASSWORD_USER, Pair);
  ShowSimDiskTrace(D->Disk);
  Check(D->Name,
        SameValue(Status, EFI_SUCCESS, "SetPassword") &&
            SameValue(D->Disk->Model->Authorities[sim::kAuthUser1].Enabled, 1, "User1 enabled") &&
            PinIsReversed(D, sim::kAuthUser1, D->UserPassword),
        "the user password enables User1 with it");
  CheckCapabilities(D, 0x3000A, "capabilities show the user password");

  PowerCycle(D);
  CheckDriveStatus(D, kLockedDrive, "a power cycle locks the drive again");
  CheckStatus(D->Name, ReadData(D, Block), EFI_DEVICE_ERROR, "reads are refused after the power cycle");

  BeginStep(D, "unlock with a wrong password");
  // This index serves the next step too: the refused unlock sends nothing, so the user unlock's
  // record still lands here.
  Before = SmmCount();
  CHAR8 Wrong[33] = "not-the-password";
  Status = D->Security->Unlock(D->Security, 0, Wrong);
  ShowSimDiskTrace(D->Disk);
  Check(D->Name,
        SameValue(Status, EFI_ACCESS_DENIED, "Unlock") && SameValue(SimDiskLocked(D->Disk), 1, "locked") &&
            SameValue(SmmCount(), Before, "SMM messages"),
        "a wrong password is refused, the drive stays locked, SMM gets nothing");

  BeginStep(D, "unlock as user");
  Status = D->Security->Unlock(D->Security, 0, D->UserPassword);
  ShowSimDiskTrace(D->Disk);
  CheckStatus(D->Name, Status, EFI_SUCCESS, "Unlock as user");
  CheckDriveStatus(D, kUnlockedDrive, "GetStatus after the user unlock");
  Check(D->Name, !EFI_ERROR(ReadData(D, Block)) && SameBytes(Block, Pattern, kSimDiskBlockSize, "block"),
        "the data written before the power cycle reads back");
  CheckDriveRecordMessage(D, Before, 0, D->UserPassword, FALSE, "SMM gets the user credential in the user slot");

  BeginStep(D, "TPer reset: detach, then attach the unlocked drive again");
  // The user unlock left the drive unlocked, and the TPer reset expected from the re-attach
  // depends on that.
  Status = gBench.Registration->DetachDevice(RecordOf(D), D->Kind);
  ShowSimDiskTrace(D->Disk);
  VOID *Interface = nullptr;
  Check(D->Name,
        SameValue(Status, EFI_SUCCESS, "DetachDevice") &&
            EFI_ERROR(gBS->HandleProtocol(D->Disk->Handle, &kDriveSecurityGuid, &Interface)) &&
            EFI_ERROR(gBS->HandleProtocol(D->Disk->Handle, &kPsidRevertGuid, &Interface)),
        "detach removes both protocols from the handle");
  UINT32 Resets = D->Disk->Model->TperResets;
  AttachAndCheck(D, gBench.SmmAnswer);  // the ReadyToBoot event exists: the hand-off's status
  if (D->Security == nullptr) {
    return;  // the failed attach has been reported
  }
  CheckValue(D->Name, D->Disk->Model->TperResets, Resets + 1, "re-attach of an unlocked drive resets its TPer");
  CheckDriveStatus(D, kLockedDrive, "the TPer reset locked the drive");

  // Block SID guards a drive nobody owns yet; an owned drive is left alone.
  BeginStep(D, "Block SID on the owned drive");
  UINT64 Sends = D->Disk->Model->Sends;
  Status = D->Security->BlockSid(D->Security);
  ShowSimDiskTrace(D->Disk);
  Check(D->Name, SameValue(Status, EFI_NOT_FOUND, "BlockSid") && SameValue(D->Disk->Model->Sends, Sends, "IF-SENDs"),
        "Block SID on a drive whose SID is no longer the MSID is refused without traffic");

  BeginStep(D, "revert with the administrator password (DisableSecurity)");
  // The TPer reset left the drive locked and no unlock follows, so this also shows the revert
  // working on a locked drive.
  Status = D->Security->DisableSecurity(D->Security, DRIVE_PASSWORD_ADMIN, D->AdminPassword);
  ShowSimDiskTrace(D->Disk);
  Check(D->Name, SameValue(Status, EFI_SUCCESS, "DisableSecurity") && FactoryState(D),
        "revert returns the SID to the MSID and the Locking SP to Manufactured-Inactive");
  CheckDriveStatus(D, kNew, "GetStatus after the revert");
  CheckCapabilities(D, 0xA, "capabilities after the revert");

  BeginStep(D, "Block SID");
  // The same call was refused on the owned drive; the revert has made the SID the MSID again, so
  // now it must succeed.
  Status = D->Security->BlockSid(D->Security);
  ShowSimDiskTrace(D->Disk);
  Check(D->Name, SameValue(Status, EFI_SUCCESS, "BlockSid") && SameValue(D->Disk->Model->SidBlocked, 1, "SID blocked"),
        "Block SID blocks SID authentication");
  CheckDriveStatus(D, kNew | kSidBlocked, "GetStatus shows SID blocked");
  BeginStep(D, "provision while SID is blocked");
  Status = D->Security->SetPassword(D->Security, DRIVE_PASSWORD_ADMIN, D->AdminPassword);
  ShowSimDiskTrace(D->Disk);
  // FactoryState shows that the aborted attempt changed neither the SID PIN nor the Locking SP's
  // life cycle.
  Check(D->Name, SameValue(Status, EFI_ABORTED, "SetPassword") && FactoryState(D),
        "nobody takes ownership while SID is blocked (AUTHORITY_LOCKED_OUT)");
  PowerCycle(D);
  CheckDriveStatus(D, kNew, "the power cycle lifts Block SID");

  // PsidRevert expects life cycle 9, so the drive has to be provisioned once more before it.
  Provision(D, "a reverted drive can be provisioned again");
  PsidRevert(D);
}

// Starts from the factory state RunLifecycle ends in, and sets the administrator password that
// RunAfterReadyToBoot unlocks with.
void ProvisionAndLock(TestDrive *D) {
  if (D->Security == nullptr) {
    return;  // reported by the lifecycle
  }
  Provision(D, "provisioned again to be unlocked after ReadyToBoot");
  PowerCycle(D);
  CheckDriveStatus(D, kLockedDrive, "locked before ReadyToBoot");
}

void RunAfterReadyToBoot(TestDrive *D) {
  if (D->Security == nullptr) {
    return;  // reported by the lifecycle
  }
  BeginStep(D, "unlock as administrator after ReadyToBoot");
  UINTN Before = SmmCount();
  EFI_STATUS Status = D->Security->Unlock(D->Security, DRIVE_PASSWORD_ADMIN, D->AdminPassword);
  ShowSimDiskTrace(D->Disk);
  Check(D->Name,
        SameValue(Status, EFI_SUCCESS, "Unlock") && SameValue(SimDiskLocked(D->Disk), 0, "locked") &&
            SameValue(SmmCount(), Before, "SMM messages"),
        "after ReadyToBoot the drive still unlocks, SMM gets nothing");

  BeginStep(D, "detach and attach after ReadyToBoot");
  Status = gBench.Registration->DetachDevice(RecordOf(D), D->Kind);
  CheckStatus(D->Name, Status, EFI_SUCCESS, "DetachDevice after ReadyToBoot");
  UINT32 Resets = D->Disk->Model->TperResets;
  Status = gBench.Registration->AttachDevice(RecordOf(D), D->Kind);
  ShowSimDiskTrace(D->Disk);
  // The handle lacks the exclusion protocol: that test's status comes back.
  CheckStatus(D->Name, Status, EFI_UNSUPPORTED, "AttachDevice after ReadyToBoot reports it is late");
  // The error status above does not end the test: finding the protocols on the handle decides
  // whether the rest can run.
  if (!Check(D->Name, FindDriveProtocols(D), "the late attach still installs both protocols")) {
    return;
  }
  Check(D->Name,
        SameValue(D->Disk->Model->TperResets, Resets, "TPer resets") && SameValue(SmmCount(), Before, "SMM messages"),
        "the late attach resets nothing and sends nothing to SMM");
  // Without a TPer reset the drive keeps the unlock from the first step, whereas the re-attach in
  // RunLifecycle locked it.
  CheckDriveStatus(D, kUnlockedDrive, "the late-attached drive answers GetStatus, still unlocked");
  PsidRevert(D);
}

// The recorded text is printed before the count is checked, so a failure is preceded by the
// violations themselves.
void CheckNoViolations(TestDrive *D) {
  const sim::TextLog &Log = D->Disk->Model->Violations;
  if (Log.Lines != 0) {
    Print(Log.Text);
  }
  CheckValue(D->Name, Log.Lines, 0, "the drive saw no protocol violation");
}
