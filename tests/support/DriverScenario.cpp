#include "tests/support/DriverScenario.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <memory>

#include "firmware/DriverEntry.h"
#include "firmware/DriverState.h"
#include "platform/Guids.h"
#include "records/DriveSecurityProtocol.h"
#include "records/SessionRecords.h"
#include "sim/SimFirmware.h"
#include "sim/platform/SimPci.h"
#include "sim/platform/SimSmm.h"
#include "sim/platform/SimStorage.h"
#include "tests/support/CredentialBuffers.h"
#include "tests/support/SecretScan.h"

namespace fuzz {

const char kAdminPassword[] = "hostile-admin-pw-1";
const char kNewAdminPassword[] = "hostile-admin-pw-2";
const char kUserPassword[] = "hostile-user-pw-1";
const char kPsid[] = "PSID0123456789ABCDEF0123456789AB";

namespace {

class Run {
 public:
  explicit Run(const ScenarioOptions &Options)
      : Options_(Options), Drive_(Options.Config), Pci_(Firmware_), Storage_(Firmware_), Scan_(Firmware_) {
    ForgetDriverState();
    Scan_.AddSecret("administrator password", kAdminPassword);
    Scan_.AddSecret("new administrator password", kNewAdminPassword);
    Scan_.AddSecret("user password", kUserPassword);
    Scan_.AddSecret("PSID", kPsid);
  }

  ~Run() {
    Tap_.reset();
    ForgetDriverState();
  }

  std::string Go();

 private:
  void Check(const char *Step);
  void Step(const char *Name, EFI_STATUS Status) {
    if (Options_.Steps != nullptr) {
      Options_.Steps->emplace_back(Name, Status);
    }
    Check(Name);
  }
  void CheckNothingLeft(const char *Step);
  void Fail(const std::string &What) {
    if (Failure_.empty()) {
      Failure_ = What;
    }
  }

  const ScenarioOptions &Options_;
  sim::SimDrive Drive_;  // outlives the firmware and the storage driver that name it
  sim::SimFirmware Firmware_;
  sim::SimPciTopology Pci_;
  sim::SimStorage Storage_;
  sim::SimSmm Smm_;
  bench::SecretScan Scan_;
  std::unique_ptr<bench::TransportTap> Tap_;
  std::string Failure_;
};

void Run::Check(const char *Step) {
  for (const std::string &E : Firmware_.Errors()) {
    Fail(std::string(Step) + ": refused firmware call: " + E);
  }
  Firmware_.ClearErrors();
  Scan_.ScanLive(Step);
  if (!Scan_.Findings().empty()) {
    Fail(std::string(Step) + ": " + Scan_.Findings().front());
  }
}

// Only what the driver keeps for the whole run may still be allocated.
void Run::CheckNothingLeft(const char *Step) {
  const void *Kept[] = {gDriver.Registration, gDriver.SmmCommBuffer, gDriver.SmmReservedBuffer, gSessionState,
                        gComBuffer};
  for (const sim::PoolAllocation &A : Firmware_.LiveAllocations()) {
    if (std::find(std::begin(Kept), std::end(Kept), A.Address) == std::end(Kept)) {
      char Line[160];
      std::snprintf(Line, sizeof(Line), "%s: %zu bytes still allocated (allocation %llu)", Step, A.Size,
                    (unsigned long long)A.Sequence);
      Fail(Line);
    }
  }
}

std::string Run::Go() {
  UINT32 Kind = Options_.Plan & kPlanKindMask;
  if (Kind == 0) {
    Kind = kDeviceKindPort;
  }
  size_t Index;
  switch (Kind) {
    case kDeviceKindController:
      Index = Storage_.AddControllerDrive(&Drive_, Pci_.AddEndpoint(&Pci_.AddBridge(nullptr, 1), 0));
      break;
    case kDeviceKindDirect: {
      std::array<uint8_t, kDeviceBlockSize> Block{};
      for (size_t I = 0; I < Block.size(); I++) {
        Block[I] = (uint8_t)(0x30 + I);
      }
      Index = Storage_.AddDirectDrive(Drive_, Pci_.AddEndpoint(nullptr, 2), 1, Block);
      break;
    }
    default:
      Index = Storage_.AddPortDrive(Drive_, Pci_.AddEndpoint(nullptr, 3), 1, 0);
      break;
  }
  if ((Options_.Plan & kPlanNoSmm) == 0 && Smm_.Install(Firmware_) != EFI_SUCCESS) {
    return "the SMM stand-in could not be installed";
  }
  Tap_ = std::make_unique<bench::TransportTap>(RecordSecurityInterface(Storage_.Record(Index), Kind));
  Tap_->ReplaceDrive(Options_.Responder);
  Tap_->SetJournal(Options_.Journal != nullptr);

  if (DriverEntry(Firmware_.CreateHandle(), Firmware_.SystemTable()) != EFI_SUCCESS) {
    return "the entry point failed on a healthy firmware";
  }
  Firmware_.SignalEventGroup(gEfiEndOfDxeEventGroupGuid);
  if ((Options_.Plan & kPlanReadyToBootFirst) != 0) {
    Firmware_.SignalEventGroup(gEfiEventReadyToBootGuid);
  }
  Check("entry");

  Firmware_.FailAllocationAttempt(Options_.Plan >> kPlanFailedAllocationShift);
  EFI_STATUS Attached = Storage_.Attach(Index);
  Step("attach", Attached);
  DriveSecurityProtocol *Security = Storage_.Security(Index);
  PsidRevertProtocol *Psid = Storage_.PsidRevert(Index);
  if ((Security == nullptr) != (Psid == nullptr)) {
    Fail("attach installed only one of the two protocols");
  }
  if (Security == nullptr && Storage_.ContextSlot(Index) != nullptr) {
    Fail("attach left a context behind without its protocols");
  }
  if (Security != nullptr && Storage_.InstanceSlot(Index) != Security) {
    Fail("the record's instance slot does not name the installed protocol");
  }
  if (Security == nullptr && EFI_ERROR(Attached) == 0 && Storage_.InstanceSlot(Index) != nullptr) {
    Fail("attach reported success with a dangling instance slot");
  }

  if (Security != nullptr) {
    UINT16 Word = 0;
    UINT32 Capabilities = 0;
    Step("GetStatus", Security->GetStatus(Security, &Word));
    Step("GetCapabilities", Security->GetCapabilities(Security, &Capabilities));
    // On a drive without locking the first takes ownership with the first
    // slot; the second then changes that password.
    bench::PasswordPairBuffer AdminPair(kAdminPassword, kNewAdminPassword);
    Step("SetPassword(admin)", Security->SetPassword(Security, DRIVE_PASSWORD_ADMIN, AdminPair.Data()));
    Step("SetPassword(admin again)", Security->SetPassword(Security, DRIVE_PASSWORD_ADMIN, AdminPair.Data()));
    bench::PasswordPairBuffer UserPair(kNewAdminPassword, kUserPassword);
    Step("SetPassword(user)", Security->SetPassword(Security, DRIVE_PASSWORD_USER, UserPair.Data()));
    bench::PasswordBuffer Admin(kNewAdminPassword);
    Step("Unlock(admin)", Security->Unlock(Security, DRIVE_PASSWORD_ADMIN | DRIVE_PASSWORD_SMM_FLAG, Admin.Data()));
    bench::PasswordBuffer User(kUserPassword);
    Step("Unlock(user)", Security->Unlock(Security, 0, User.Data()));
    Step("DisableSecurity(user)", Security->DisableSecurity(Security, DRIVE_PASSWORD_USER, Admin.Data()));
    Step("BlockSid", Security->BlockSid(Security));
    Step("DisableSecurity(admin)", Security->DisableSecurity(Security, DRIVE_PASSWORD_ADMIN, Admin.Data()));
    bench::PasswordBuffer PrintedPsid(kPsid);
    Step("PsidRevert", Psid->PsidRevert(Psid, PrintedPsid.Data()));
    Step("ReservedOperation", Security->ReservedOperation(Security));
  }

  if ((Options_.Plan & kPlanReadyToBootFirst) == 0) {
    Firmware_.SignalEventGroup(gEfiEventReadyToBootGuid);
    Check("ReadyToBoot");
  }
  EFI_STATUS Detached = Storage_.Detach(Index);
  Step("detach", Detached);
  if (Security != nullptr && Detached != EFI_SUCCESS) {
    Fail("detach of an attached drive failed on a healthy firmware");
  }
  if (Storage_.Security(Index) != nullptr || Storage_.InstanceSlot(Index) != nullptr ||
      Storage_.ContextSlot(Index) != nullptr) {
    Fail("detach left the drive's protocols or slots behind");
  }
  CheckNothingLeft("detach");
  if (Options_.Journal != nullptr) {
    *Options_.Journal = Tap_->Calls();
  }
  return Failure_;
}

}  // namespace

std::string RunScenario(const ScenarioOptions &Options) {
  Run R(Options);
  return R.Go();
}

}  // namespace fuzz
