/*
 * Takes an Enterprise drive model from setup to PSID revert through the driver's protocols and
 * compares the driver's answers with the PINs, band locks and counters in the model.
 * SetUpEnterpriseDrive builds the disk and its port record; the drive must then be attached before
 * RunEnterpriseLifecycle, which calls through D->Security and D->Psid. The steps form one chain:
 * the lock state, password and data left by one step are what later steps test.
 */
#include "efi/test/EnterpriseLifecycle.h"

#include "efi/test/Checks.h"
#include "efi/test/Console.h"
#include "efi/test/DriveLifecycle.h"
#include "efi/test/SmmChecks.h"
#include "platform/Firmware.h"

namespace {

// Status words: bit 9 marks the Enterprise drive.
constexpr UINT16 kNewWord = 0x0201;       // supported
constexpr UINT16 kLockedWord = 0x0207;    // supported, enabled, locked
constexpr UINT16 kUnlockedWord = 0x0203;  // supported, enabled
constexpr EFI_LBA kDataBlock = 2;

UINTN Length(const CHAR8 *Text) {
  UINTN N = 0;
  while (Text[N] != 0) N++;
  return N;
}

void CheckWords(TestDrive *D, UINT16 Status, UINT32 Capabilities, const char *Name) {
  // Both words start as all ones, so a getter that succeeds without writing its word fails the
  // comparison.
  UINT16 Word = 0xFFFF;
  UINT32 Caps = 0xFFFFFFFF;
  EFI_STATUS S1 = D->Security->GetStatus(D->Security, &Word);
  EFI_STATUS S2 = D->Security->GetCapabilities(D->Security, &Caps);
  Check(D->Name,
        SameValue(S1, EFI_SUCCESS, "GetStatus") && SameValue(Word, Status, "DriveStatusWord") &&
            SameValue(S2, EFI_SUCCESS, "GetCapabilities") && SameValue(Caps, Capabilities, "CapabilityWord"),
        Name);
}

// PIN as the drive holds it: the password reversed, or (Password null) the MSID.
bool PinIs(const TestDrive *D, const sim::AuthorityRow &Row, const CHAR8 *Password, const char *Who) {
  const sim::DriveModel *M = D->Disk->Model;
  UINTN N = Password != nullptr ? Length(Password) : M->Config.MsidLength;
  if (!SameValue(Row.PinLength, N, Who)) return false;
  for (UINTN I = 0; I < N; I++) {
    // A password is compared back to front, the MSID in its own order: for "abc", Pin[0] must be
    // 'c'.
    UINT8 Want = Password != nullptr ? (UINT8)Password[N - 1 - I] : M->Config.Msid[I];
    if (Row.Pin[I] != Want) {
      Print("  PIN bytes differ: ");
      PrintLine(Who);
      return false;
    }
  }
  return true;
}

// SID, BandMaster0 and EraseMaster all hold Password (null: the MSID).
bool MasterPins(const TestDrive *D, const CHAR8 *Password) {
  const sim::DriveModel *M = D->Disk->Model;
  return PinIs(D, M->Authorities[sim::kAuthSid], Password, "SID") &&
         PinIs(D, M->Ent.BandMaster[0], Password, "BandMaster0") &&
         PinIs(D, M->Ent.EraseMaster, Password, "EraseMaster");
}

EFI_STATUS Block(TestDrive *D, bool Write, UINT8 *Data) {
  EFI_BLOCK_IO_PROTOCOL *Io = &D->Disk->BlockIo;
  return Write ? Io->WriteBlocks(Io, D->Disk->Media.MediaId, kDataBlock, kSimDiskBlockSize, Data)
               : Io->ReadBlocks(Io, D->Disk->Media.MediaId, kDataBlock, kSimDiskBlockSize, Data);
}

EFI_STATUS Unlock(TestDrive *D, UINT16 Flags, const CHAR8 *Password) {
  // Unlock gets a writable, zero-padded copy, so the caller's constant text is not what the driver
  // is handed. The longest password that fits with its terminator has 32 characters.
  CHAR8 Copy[33] = {};
  CopyText(Copy, Password);
  EFI_STATUS Status = D->Security->Unlock(D->Security, Flags, Copy);
  ShowSimDiskTrace(D->Disk);
  return Status;
}

}  // namespace

bool SetUpEnterpriseDrive(TestDrive *D, const PciDevice &Controller, UINT16 Port) {
  sim::ModelConfig Config;
  sim::ModelDefaultConfig(&Config);
  Config.Ssc = sim::kSscEnterprise;
  Config.BlockSidFeature = false;  // neither is an Enterprise SSC feature
  Config.DataRemovalFeature = false;
  Config.EraseExtraPolls = 2;
  D->Name = "drive 5 (kind 1, Enterprise)";
  D->Kind = kDeviceKindPort;
  if (EFI_ERROR(CreateSimDisk(&Config, "drive 5", &D->Disk)) || EFI_ERROR(InstallSimDisk(D->Disk, FALSE))) {
    return false;
  }
  UsePortRecords(D, Controller, Port, 0);
  CopyText(D->AdminPassword, "drive5-bandmaster");
  // Not a user credential here: RunEnterpriseLifecycle sets it as the new administrator password.
  CopyText(D->UserPassword, "drive5-changed");
  return true;
}

void RunEnterpriseLifecycle(TestDrive *D) {
  // The steps below call through the attached interface, so a drive without one ends the lifecycle
  // here.
  if (!Check(D->Name, D->Security != nullptr, "the Enterprise drive is attached for its lifecycle")) {
    return;
  }
  const sim::DriveModel *M = D->Disk->Model;
  UINT8 Pattern[kSimDiskBlockSize];
  UINT8 Data[kSimDiskBlockSize];
  // The factor 5 is odd, so the bytes pass through all 256 values before repeating: 1, 6, 11 and
  // so on.
  for (UINTN I = 0; I < kSimDiskBlockSize; I++) Pattern[I] = (UINT8)(I * 5 + 1);

  BeginStep(D, "status of a new Enterprise drive (GetStatus, GetCapabilities)");
  CheckWords(D, kNewWord, 0xA, "a new Enterprise drive: bit 9, locking supported, not enabled");
  ShowSimDiskTrace(D->Disk);

  BeginStep(D, "provision (SetPassword, administrator)");
  EFI_STATUS Status = D->Security->SetPassword(D->Security, DRIVE_PASSWORD_ADMIN, D->AdminPassword);
  ShowSimDiskTrace(D->Disk);
  // A reference into the live model, so the check after the PSID revert reads the locks as they
  // are then.
  const sim::EnterpriseBand &Global = M->Ent.Band[0];
  // The single LockOnReset entry, 0, is what makes the range lock again at a power cycle, which a
  // later step tests.
  Check(D->Name,
        SameValue(Status, EFI_SUCCESS, "SetPassword") && MasterPins(D, D->AdminPassword) &&
            SameValue(Global.ReadLockEnabled && Global.WriteLockEnabled, 1, "global range lock enabled") &&
            SameValue(Global.LockOnResetCount == 1 && Global.LockOnReset[0] == 0, 1, "LockOnReset power cycle"),
        "provisioning sets the SID, BandMaster0 and EraseMaster PINs and locks the global range");
  // 0x1000A is the new drive's 0xA with bit 16 added by provisioning.
  CheckWords(D, kLockedWord, 0x1000A, "GetStatus after provisioning: enabled and locked");
  CheckStatus(D->Name, Block(D, false, Data), EFI_DEVICE_ERROR, "a locked drive refuses reads");

  BeginStep(D, "unlock with a wrong password");
  // Also the index for the administrator unlock below: the refused attempt sends nothing, so that
  // unlock's record is the first to land here.
  UINTN Before = gBench.Smm->Count;
  Status = Unlock(D, DRIVE_PASSWORD_ADMIN, "not-the-bandmaster");
  Check(D->Name,
        SameValue(Status, EFI_ACCESS_DENIED, "Unlock") && SameValue(SimDiskLocked(D->Disk), 1, "locked") &&
            SameValue(gBench.Smm->Count, Before, "SMM messages"),
        "the drive's FALSE result is a refusal: still locked, SMM gets nothing");

  BeginStep(D, "unlock as administrator (BandMaster0)");
  Status = Unlock(D, DRIVE_PASSWORD_ADMIN, D->AdminPassword);
  CheckStatus(D->Name, Status, EFI_SUCCESS, "Unlock as BandMaster0");
  CheckWords(D, kUnlockedWord, 0x1000A, "GetStatus after unlock: enabled, not locked");
  CheckStatus(D->Name, Block(D, true, Pattern), EFI_SUCCESS, "the unlocked drive takes a write");
  CheckDriveRecordMessage(D, Before, 0x0001, D->AdminPassword, TRUE, "SMM gets the administrator credential");
  CheckCommBufferCleared(D, Before, "no credential stays in the SMM buffer after the send");

  BeginStep(D, "power cycle");
  sim::ModelPowerCycle(D->Disk->Model);
  CheckWords(D, kLockedWord, 0x1000A, "a power cycle locks the Enterprise drive again");
  CheckStatus(D->Name, Block(D, false, Data), EFI_DEVICE_ERROR, "reads are refused after the power cycle");

  BeginStep(D, "change the administrator password (SetPassword, pair)");
  // The current password goes at offset 0 and the new one at 33; the zero fill ends both, for
  // lengths up to 32.
  CHAR8 Pair[66] = {};
  CopyBytes(Pair, D->AdminPassword, Length(D->AdminPassword));
  CopyBytes(Pair + 33, D->UserPassword, Length(D->UserPassword));
  Status = D->Security->SetPassword(D->Security, DRIVE_PASSWORD_ADMIN, Pair);
  ShowSimDiskTrace(D->Disk);
  Check(D->Name, SameValue(Status, EFI_SUCCESS, "SetPassword") && MasterPins(D, D->UserPassword),
        "the change sets all three PINs, each session opened with the old password");
  // The power cycle left the drive locked, so the read below depends on the unlock with the new
  // password, after the old one has been refused.
  Status = Unlock(D, DRIVE_PASSWORD_ADMIN, D->AdminPassword);
  CheckStatus(D->Name, Status, EFI_ACCESS_DENIED, "the old password no longer unlocks");
  Status = Unlock(D, DRIVE_PASSWORD_ADMIN, D->UserPassword);
  CheckStatus(D->Name, Status, EFI_SUCCESS, "the new password unlocks");
  Check(D->Name, !EFI_ERROR(Block(D, false, Data)) && SameBytes(Data, Pattern, kSimDiskBlockSize, "block"),
        "the data written before the power cycle reads back");

  BeginStep(D, "DisableSecurity on an Enterprise drive");
  // Both traffic counters are saved, because finding them unchanged is what shows that the refusal
  // came from the driver and not from the drive.
  UINT64 Sends = M->Sends;
  UINT64 Receives = M->Receives;
  CHAR8 Password[33] = {};
  CopyText(Password, D->UserPassword);
  Status = D->Security->DisableSecurity(D->Security, DRIVE_PASSWORD_ADMIN, Password);
  Check(D->Name,
        SameValue(Status, EFI_DEVICE_ERROR, "DisableSecurity") && SameValue(M->Sends, Sends, "IF-SENDs") &&
            SameValue(M->Receives, Receives, "IF-RECVs"),
        "DisableSecurity refuses the drive before touching it");

  BeginStep(D, "PSID revert");
  CHAR8 Psid[33] = {};
  // Copied by length into a zeroed buffer, which supplies the terminator for a PSID of up to 32
  // characters.
  CopyBytes(Psid, M->Config.Psid, M->Config.PsidLength);
  UINT32 Erases = M->Erases;
  Status = D->Psid->PsidRevert(D->Psid, Psid);
  ShowSimDiskTrace(D->Disk);
  // The null password makes MasterPins compare the three PINs with the MSID. Comparing with the
  // saved erase count keeps the check independent of earlier erases.
  Check(D->Name,
        SameValue(Status, EFI_SUCCESS, "PsidRevert") && MasterPins(D, nullptr) &&
            SameValue(Global.ReadLockEnabled || Global.WriteLockEnabled, 0, "lock enabled") &&
            SameValue(M->Erases, Erases + 1, "erases"),
        "PSID revert returns every credential to the MSID and erases the drive");
  CheckWords(D, kNewWord, 0xA, "GetStatus after the PSID revert asks the drive afresh: a new drive");
  ShowSimDiskTrace(D->Disk);
}
