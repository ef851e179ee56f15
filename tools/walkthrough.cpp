// A whole boot of the driver on the simulated platform, step by step: what
// each call did to the drives (their decoded traces; credentials appear only
// as their length) and what reached the SMM handler. Exits nonzero when any
// step gives an unexpected result.
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "firmware/DriverState.h"
#include "platform/BlockIo.h"
#include "platform/Guids.h"
#include "records/DriveSecurityProtocol.h"
#include "sim/SimDrive.h"
#include "sim/SimFirmware.h"
#include "sim/SimPlatform.h"
#include "sim/StatusName.h"
#include "sim/platform/SimPci.h"
#include "sim/platform/SimSmm.h"
#include "sim/platform/SimStorage.h"

namespace {

// Reads Bytes bytes as a little-endian number, highest address first: 02 01 gives 0x01, then
// 0x0102. With more than 8 bytes the upper ones would be shifted out.
uint64_t Le(const uint8_t *P, int Bytes) {
  uint64_t V = 0;
  for (int I = Bytes - 1; I >= 0; I--) {
    V = (V << 8) | P[I];
  }
  return V;
}

// Stops at the first zero or at 32, so a slot filled to its last byte, with no terminator, isn't
// read past its end.
size_t SlotLength(const uint8_t *Slot) {
  size_t N = 0;
  while (N < 32 && Slot[N] != 0) {
    N++;
  }
  return N;
}

// Joins the names of the set bits in table order, such as "locking supported, locked". Bits
// outside the table are not shown, so "nothing" means none of these four.
std::string StatusBits(UINT16 Word) {
  std::string Out;
  const struct {
    UINT16 Bit;
    const char *Name;
  } Bits[] = {{DRIVE_STATUS_LOCKING_SUPPORTED, "locking supported"},
              {DRIVE_STATUS_LOCKING_ENABLED, "locking enabled"},
              {DRIVE_STATUS_LOCKED, "locked"},
              {DRIVE_STATUS_SID_BLOCKED, "SID blocked"}};
  for (const auto &B : Bits) {
    if ((Word & B.Bit) != 0) {
      Out += Out.empty() ? B.Name : std::string(", ") + B.Name;
    }
  }
  return Out.empty() ? "nothing" : Out;
}

// Runs the steps against one simulated platform and remembers how much of its logs has been
// printed. Expect and ShowEffects print only what is new, so each effect appears under the step
// that caused it. Failed expectations add to Failures_ and the run goes on; Run turns the total
// into the exit code.
class Walkthrough {
 public:
  Walkthrough() {
    // Calls refused while the platform was being put together count as failures before the first
    // step runs.
    if (!Platform_.RefusedCalls().empty()) {
      Unexpected("the platform could not be assembled: " + Platform_.RefusedCalls());
    }
  }

  int Run();

 private:
  sim::SimDrive &NewDrive(const sim::DriveConfig &Config) { return Platform_.NewDrive(Config); }

  // Status, SetPassword and Unlock turn a null from here into EFI_NOT_FOUND, so a missing protocol
  // shows up as a failed step.
  DriveSecurityProtocol *Security(size_t Index) { return Storage_.Security(Index); }

  void Unexpected(const std::string &What) {
    Failures_++;
    std::printf("   !! UNEXPECTED: %s\n", What.c_str());
  }

  void Heading(const std::string &Text) { std::printf("\n== %s\n", Text.c_str()); }

  // Prints a call's result against what was expected, then what it caused.
  void Expect(const std::string &Call, EFI_STATUS Status, EFI_STATUS Wanted) {
    std::printf("-> %s: %s", Call.c_str(), sim::StatusName(Status));
    if (Status != Wanted) {
      std::printf("\n");
      Unexpected(std::string("wanted ") + sim::StatusName(Wanted));
    } else {
      std::printf("  (as expected)\n");
    }
    // Runs after a mismatch too, so the traces that help explain it are printed right below.
    ShowEffects();
  }

  // Doesn't call ShowEffects: whatever the condition itself caused, such as a block read, is
  // printed by the next Expect or ShowEffects.
  void Check(bool Condition, const std::string &What) {
    std::printf("   check: %s: %s\n", What.c_str(), Condition ? "yes" : "NO");
    if (!Condition) {
      Unexpected(What);
    }
  }

  // Prints what happened since the last call: new trace text, protocol violations, SMM messages
  // and refused firmware calls. Steps that don't go through Expect must call it themselves, or
  // their effects appear under the next call.
  void ShowEffects() {
    for (size_t I = 0; I < Storage_.Count(); I++) {
      sim::SimDrive *Drive = Storage_.Drive(I);
      if (Drive == nullptr) {
        continue;
      }
      // A drive met for the first time starts at 0, so its whole trace is shown. This is a
      // reference, so setting Seen below updates the map.
      size_t &Seen = TraceSeen_[Drive];
      std::string Trace = Drive->Trace();
      // Seen is a character count and relies on the trace only growing: with 420 seen and 500
      // present, the last 80 are printed.
      if (Trace.size() > Seen) {
        std::printf("   drive %zu (%s):\n", I, Storage_.Describe(I).c_str());
        std::string New = Trace.substr(Seen);
        size_t Start = 0;
        while (Start < New.size()) {
          size_t End = New.find('\n', Start);
          // A last line without a newline ends at the end of the text; Start then moves past the
          // size and the loop stops.
          if (End == std::string::npos) {
            End = New.size();
          }
          if (End > Start) {
            std::printf("     | %s\n", New.substr(Start, End - Start).c_str());
          }
          Start = End + 1;
        }
        Seen = Trace.size();
      }
      for (const std::string &V : Drive->Violations()) {
        Unexpected("protocol violation on drive " + std::to_string(I) + ": " + V);
      }
      // Violations have no cursor as the trace does, so they are cleared here to keep the next
      // call from counting them again.
      Drive->ClearViolations();
    }
    const std::vector<sim::SmmCall> &Calls = Smm_.Calls();
    // This counter and the one below are members, so a message or a refused call is reported once
    // over the whole run.
    for (; SmmSeen_ < Calls.size(); SmmSeen_++) {
      ShowSmmCall(Calls[SmmSeen_]);
    }
    for (; FirmwareErrorsSeen_ < Firmware_.Errors().size(); FirmwareErrorsSeen_++) {
      Unexpected("refused firmware call: " + Firmware_.Errors()[FirmwareErrorsSeen_]);
    }
  }

  // Decodes a message by fixed offsets, with the payload starting at byte 24. Each size test
  // covers the furthest byte its case reads, so a short message prints its kind and size only.
  void ShowSmmCall(const sim::SmmCall &Call) {
    std::printf("   SMM <- %s, %llu bytes", sim::SmmMessageKindName(Call.Kind), (unsigned long long)Call.CommSize);
    const uint8_t *B = Call.Bytes.data();
    switch (Call.Kind) {
      case sim::SmmMessageKind::ReservedBuffer:
        if (Call.Bytes.size() >= 32) {
          std::printf(": reserved buffer at 0x%llx", (unsigned long long)Le(B + 24, 8));
        }
        break;
      case sim::SmmMessageKind::DriveRecord:
        // The last field read is the 32-byte slot at 208, which ends at 240.
        if (Call.Bytes.size() >= 240) {
          const uint8_t *R = B + 24;
          std::printf(": kind %u, flags 0x%04x, port %u.%u, handle 0x%llx, PCI %02x:%02x.%x, long time-out %u",
                      (unsigned)Le(R + 52, 4), (unsigned)Le(R + 30, 2), (unsigned)Le(R + 34, 2),
                      (unsigned)Le(R + 36, 2), (unsigned long long)Le(R + 40, 8), R[48], R[49], R[50], R[56]);
          // The two 8-byte fields are only tested for nonzero, and the administrator one wins if
          // both are set. The slot offsets count from B, not from R.
          if (Le(R + 16, 8) != 0) {
            std::printf(", administrator credential of %zu bytes", SlotLength(B + 176));
          } else if (Le(R + 8, 8) != 0) {
            std::printf(", user credential of %zu bytes", SlotLength(B + 208));
          } else {
            std::printf(", no credential");
          }
        }
        break;
      case sim::SmmMessageKind::PciRegisterTable:
        // Without this test the unsigned subtraction below would wrap to a huge count.
        if (Call.MessageLength >= 8) {
          uint64_t Count = (Call.MessageLength - 8) / 24;
          std::printf(": %llu registers", (unsigned long long)Count);
          // Stops at the announced count or at the captured bytes, whichever comes first: two
          // entries need 24 + 48 = 72 bytes.
          for (uint64_t I = 0; I < Count && 24 + 24 * (I + 1) <= Call.Bytes.size(); I++) {
            const uint8_t *R = B + 24 + 24 * I;
            // Bus, device, function and register take one byte each from the top: 0x001F0210
            // prints as 00:1f.2 register 0x10.
            uint32_t Address = (uint32_t)Le(R, 4);
            std::printf("\n     | %02x:%02x.%x register 0x%02x, width %u, value 0x%llx", Address >> 24,
                        (Address >> 16) & 0xFF, (Address >> 8) & 0xFF, Address & 0xFF, (unsigned)Le(R + 8, 4),
                        (unsigned long long)Le(R + 16, 8));
          }
        }
        break;
      case sim::SmmMessageKind::Unregister:
      case sim::SmmMessageKind::UnregisterFollowUp:
        std::printf(": \"SMIUNREG\"");
        break;
      default:
        break;
    }
    std::printf("%s\n", Call.Rejection.empty() ? "" : (" -- REFUSED: " + Call.Rejection).c_str());
    if (!Call.Rejection.empty()) {
      Unexpected("the SMM handler refused a message");
    }
  }

  // Returns the word for the caller to test. It stays 0 if the protocol is missing, and Expect has
  // then already counted the failure.
  UINT16 Status(size_t Index) {
    UINT16 Word = 0;
    DriveSecurityProtocol *S = Security(Index);
    EFI_STATUS Result = S != nullptr ? S->GetStatus(S, &Word) : EFI_NOT_FOUND;
    Expect("GetStatus on drive " + std::to_string(Index), Result, EFI_SUCCESS);
    std::printf("   status word 0x%04x: %s\n", Word, StatusBits(Word).c_str());
    return Word;
  }

  // What the OS loader would see: block 0 through the drive's block I/O.
  bool ReadFirstBlock(size_t Index) {
    EFI_BLOCK_IO_PROTOCOL *BlockIo = nullptr;
    if (EFI_ERROR(Firmware_.BootServices()->HandleProtocol(Storage_.DriveHandle(Index), &gEfiBlockIoProtocolGuid,
                                                           (VOID **)&BlockIo))) {
      return false;
    }
    // The block size and media ID come from the device's own media record; ReadBlocks refuses an
    // ID that is no longer current.
    std::vector<uint8_t> Block(BlockIo->Media->BlockSize);
    EFI_STATUS Status = BlockIo->ReadBlocks(BlockIo, BlockIo->Media->MediaId, 0, Block.size(), Block.data());
    std::printf("   read of block 0 on drive %zu: %s\n", Index, EFI_ERROR(Status) ? "refused" : "read");
    return !EFI_ERROR(Status);
  }

  EFI_STATUS SetPassword(size_t Index, UINT16 Flags, CHAR8 *Data) {
    DriveSecurityProtocol *S = Security(Index);
    return S != nullptr ? S->SetPassword(S, Flags, Data) : EFI_NOT_FOUND;
  }

  EFI_STATUS Unlock(size_t Index, UINT16 Flags, const char *Text) {
    // The zeroed 33 bytes keep a terminator even after a 32-character password, and give the
    // protocol a writable buffer in place of the caller's constant text.
    CHAR8 Buffer[33] = {};
    std::strncpy(Buffer, Text, 32);
    DriveSecurityProtocol *S = Security(Index);
    return S != nullptr ? S->Unlock(S, Flags, Buffer) : EFI_NOT_FOUND;
  }

  // Must stay ahead of the references below: members are initialised in declaration order, and
  // these are taken from Platform_.
  sim::SimPlatform Platform_;
  sim::SimFirmware &Firmware_ = Platform_.Firmware();
  sim::SimPciTopology &Pci_ = Platform_.Pci();
  sim::SimSmm &Smm_ = Platform_.Smm();
  sim::SimStorage &Storage_ = Platform_.Storage();
  std::map<const sim::SimDrive *, size_t> TraceSeen_;  // trace characters already shown
  size_t SmmSeen_ = 0;
  size_t FirmwareErrorsSeen_ = 0;
  int Failures_ = 0;
};

// Plays the boot in a fixed order, and later steps use the state earlier ones leave: the user
// unlock of drive 1 needs the password pair set before the power cycle, and the revert of drive 2
// needs its administrator password. Moving a step can change the results expected after it.
int Walkthrough::Run() {
  Heading("The platform");
  sim::DriveConfig Opal;
  sim::DriveConfig Pyrite;
  Pyrite.ssc = sim::Ssc::Pyrite2;
  Pyrite.baseComId = 0x0800;
  sim::DriveConfig Opalite;
  Opalite.ssc = sim::Ssc::Opalite;
  Opalite.baseComId = 0x1000;
  // Sata and Ufs have no parent bridge, Nvme sits behind one and DeepNvme behind two, so the run
  // covers paths of different depth.
  sim::SimPciDevice &Sata = Pci_.AddEndpoint(nullptr, 0x1F, 2, 0x010601);
  sim::SimPciDevice &Bridge = Pci_.AddBridge(nullptr, 0x1C);
  sim::SimPciDevice &Nvme = Pci_.AddEndpoint(&Bridge, 0, 0, 0x010802);
  sim::SimPciDevice &Outer = Pci_.AddBridge(nullptr, 0x1D);
  sim::SimPciDevice &Inner = Pci_.AddBridge(&Outer, 0);
  sim::SimPciDevice &DeepNvme = Pci_.AddEndpoint(&Inner, 0, 0, 0x010802);
  sim::SimPciDevice &Ufs = Pci_.AddEndpoint(nullptr, 0x12, 0, 0x010901);
  std::array<uint8_t, kDeviceBlockSize> Block{};
  for (size_t I = 0; I < Block.size(); I++) {
    Block[I] = (uint8_t)(0xB0 + I);
  }
  // The step texts below name these drives 0 to 3 literally, so keep the order of these four calls
  // in line with them.
  const size_t SataDrive = Storage_.AddPortDrive(NewDrive(Opal), Sata, 0, 0);
  const size_t NvmeDrive = Storage_.AddControllerDrive(&NewDrive(Pyrite), Nvme);
  const size_t DeepDrive = Storage_.AddControllerDrive(&NewDrive(Opalite), DeepNvme);
  const size_t UfsDrive = Storage_.AddDirectDrive(NewDrive(Opal), Ufs, 1, Block);
  const size_t All[] = {SataDrive, NvmeDrive, DeepDrive, UfsDrive};
  for (size_t I : All) {
    std::printf("drive %zu: %s\n", I, Storage_.Describe(I).c_str());
  }

  Heading("Driver entry");
  Expect("DriverEntry", Platform_.Boot(), EFI_SUCCESS);
  Check(gDriver.Registration != nullptr, "DriveRegistrationProtocol installed");
  Check(gDriver.SmmCommBuffer != nullptr && gDriver.SmmReservedBuffer != nullptr, "SMM buffers allocated");

  Heading("EndOfDxe");
  Platform_.EndOfDxe();
  // EndOfDxe gives no status to pass to Expect, so its effects are shown by hand.
  ShowEffects();
  Check(Smm_.ReservedBufferKnown(), "SMM knows the reserved buffer");

  Heading("The storage drivers attach their drives");
  for (size_t I : All) {
    Expect("AttachDevice(drive " + std::to_string(I) + ")", Storage_.Attach(I), EFI_SUCCESS);
    Check(Security(I) != nullptr && Storage_.PsidRevert(I) != nullptr, "both per-drive protocols installed");
  }
  // Attaching a drive that is already attached must be turned down, not repeated.
  Expect("AttachDevice(drive 0) again", Storage_.Attach(SataDrive), EFI_ALREADY_STARTED);

  Heading("Status of every drive");
  for (size_t I : All) {
    Check((Status(I) & DRIVE_STATUS_LOCKING_ENABLED) == 0, "factory state");
  }

  Heading("Provisioning with an administrator password");
  // Each buffer holds 32 characters and a terminator. They are used again for later unlocks and
  // the revert, so the steps count on SetPassword leaving them unchanged.
  CHAR8 SataAdmin[33] = "sata-admin-password";
  CHAR8 NvmeAdmin[33] = "nvme-admin-password";
  CHAR8 DeepAdmin[33] = "deep-admin-password";
  // Drive 3 gets no password, because the Block SID step needs a drive still in its factory state.
  Expect("SetPassword(drive 0, admin)", SetPassword(SataDrive, DRIVE_PASSWORD_ADMIN, SataAdmin), EFI_SUCCESS);
  Expect("SetPassword(drive 1, admin)", SetPassword(NvmeDrive, DRIVE_PASSWORD_ADMIN, NvmeAdmin), EFI_SUCCESS);
  Expect("SetPassword(drive 2, admin)", SetPassword(DeepDrive, DRIVE_PASSWORD_ADMIN, DeepAdmin), EFI_SUCCESS);
  Check((Status(SataDrive) & DRIVE_STATUS_LOCKED) != 0, "drive 0 is locked");

  Heading("A user password on drive 1");
  // Two 33-byte slots: the current administrator password at 0 and the new user password at 33.
  CHAR8 Pair[66] = {};
  std::strcpy(Pair, "nvme-admin-password");
  std::strcpy(Pair + 33, "nvme-user");
  Expect("SetPassword(drive 1, user)", SetPassword(NvmeDrive, DRIVE_PASSWORD_USER, Pair), EFI_SUCCESS);

  Heading("Power cycle of every drive");
  for (size_t I : All) {
    Storage_.Drive(I)->PowerCycle();
  }
  ShowEffects();
  Check(!ReadFirstBlock(SataDrive) && !ReadFirstBlock(NvmeDrive), "provisioned drives are locked again");

  Heading("Unlock as administrator and as user");
  // The wrong password goes first, so the next step also shows that one failed try doesn't stop
  // the right one.
  Expect("Unlock(drive 0, admin, wrong password)", Unlock(SataDrive, DRIVE_PASSWORD_ADMIN, "guess"),
         EFI_ACCESS_DENIED);
  Expect("Unlock(drive 0, admin)", Unlock(SataDrive, DRIVE_PASSWORD_ADMIN, SataAdmin), EFI_SUCCESS);
  // Flags without DRIVE_PASSWORD_ADMIN select the user password.
  Expect("Unlock(drive 1, user)", Unlock(NvmeDrive, 0, "nvme-user"), EFI_SUCCESS);
  Expect("Unlock(drive 2, admin)", Unlock(DeepDrive, DRIVE_PASSWORD_ADMIN, DeepAdmin), EFI_SUCCESS);
  Check(ReadFirstBlock(SataDrive) && ReadFirstBlock(NvmeDrive), "drives 0 and 1 are readable");

  Heading("TPer reset: drive 0 is handed over again while unlocked");
  Expect("DetachDevice(drive 0)", Storage_.Detach(SataDrive), EFI_SUCCESS);
  Expect("AttachDevice(drive 0)", Storage_.Attach(SataDrive), EFI_SUCCESS);
  // Both parts matter: the count shows that exactly one reset took place, and ReadLocked that it
  // took the earlier unlock away.
  Check(Storage_.Drive(SataDrive)->TperResetCount() == 1 && Storage_.Drive(SataDrive)->ReadLocked(),
        "the TPer reset locked drive 0 again");
  Expect("Unlock(drive 0, admin)", Unlock(SataDrive, DRIVE_PASSWORD_ADMIN, SataAdmin), EFI_SUCCESS);

  Heading("Block SID on the factory drive 3");
  DriveSecurityProtocol *Ufs3 = Security(UfsDrive);
  Expect("BlockSid(drive 3)", Ufs3->BlockSid(Ufs3), EFI_SUCCESS);
  Check((Status(UfsDrive) & DRIVE_STATUS_SID_BLOCKED) != 0, "SID blocked until the next power cycle");

  Heading("Revert drive 2 with its administrator password");
  DriveSecurityProtocol *Deep2 = Security(DeepDrive);
  Expect("DisableSecurity(drive 2, admin)", Deep2->DisableSecurity(Deep2, DRIVE_PASSWORD_ADMIN, DeepAdmin),
         EFI_SUCCESS);
  Check((Status(DeepDrive) & DRIVE_STATUS_LOCKING_ENABLED) == 0, "drive 2 is back to its factory state");

  Heading("PSID revert of drive 1 (administrator password forgotten)");
  // A local copy, because PsidRevert is handed a writable pointer; data() is also null-terminated.
  std::string Psid = Storage_.Drive(NvmeDrive)->Config().psid;
  PsidRevertProtocol *Revert = Storage_.PsidRevert(NvmeDrive);
  Expect("PsidRevert(drive 1)", Revert->PsidRevert(Revert, Psid.data()), EFI_SUCCESS);
  Check((Status(NvmeDrive) & DRIVE_STATUS_LOCKING_ENABLED) == 0, "drive 1 is back to its factory state");

  Heading("ReadyToBoot");
  Platform_.ReadyToBoot();
  ShowEffects();
  Check(Smm_.PciTableReceived() && Smm_.Unregistered() && Smm_.FollowUpReceived(),
        "PCI registers, notice and unregister reached SMM");
  Check(gDriver.SmmCommBuffer == nullptr, "communication buffer released");
  // Locks drive 0 again, so the unlock after ReadyToBoot has real work to do.
  Storage_.Drive(SataDrive)->PowerCycle();
  ShowEffects();
  // Taken just before the unlock; an equal count afterwards shows that the unlock sent no SMM
  // message.
  size_t SmmCalls = Smm_.Calls().size();
  Expect("Unlock(drive 0, admin) after ReadyToBoot", Unlock(SataDrive, DRIVE_PASSWORD_ADMIN, SataAdmin),
         EFI_SUCCESS);
  Check(!Storage_.Drive(SataDrive)->ReadLocked() && Smm_.Calls().size() == SmmCalls,
        "drive 0 unlocked and nothing more sent to SMM");

  Heading("The storage drivers let go of their drives");
  for (size_t I : All) {
    Expect("DetachDevice(drive " + std::to_string(I) + ")", Storage_.Detach(I), EFI_SUCCESS);
  }
  // Counted only after every drive is detached. Four blocks are expected to remain, so a change
  // that keeps another one allocated must also change the number checked below.
  size_t Live = Firmware_.LiveAllocationCount();
  std::printf("   pool blocks still allocated: %zu (registration, reserved buffer, session records)\n", Live);
  Check(Live == 4, "nothing leaked");
  // The collected text is added to the check's message, so a failure prints its details too.
  const std::string Problems = Platform_.Problems();
  Check(Problems.empty(), "no open session, violation, refused call or leak" +
                              (Problems.empty() ? std::string() : ":\n" + Problems));

  // The total can exceed the number of failed steps, since one call can add a wrong status and
  // several violations.
  std::printf("\n%s: %d unexpected result(s)\n", Failures_ == 0 ? "walkthrough complete" : "walkthrough FAILED",
              Failures_);
  return Failures_ == 0 ? 0 : 1;
}

}  // namespace

int main() {
  Walkthrough W;
  return W.Run();
}
