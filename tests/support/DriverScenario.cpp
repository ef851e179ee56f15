/*
 * Takes the driver through one complete lifetime against a single drive and returns the first
 * broken rule as text, or an empty string. RunScenario builds a Run, whose Go assembles the
 * platform, hooks a tap onto the record's security interface, boots, attaches, calls the protocol
 * operations and detaches. Their statuses go through Step, which logs them without judging them
 * and then runs Check, so a drive may refuse an operation but must not cause a refused firmware
 * call or a leftover secret. Broken rules go to Fail, which keeps the first; set-up failures end
 * the run at once.
 */
#include "tests/support/DriverScenario.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <memory>

#include "records/DriveSecurityProtocol.h"
#include "sim/ScenarioChecks.h"
#include "sim/SimPlatform.h"
#include "tests/support/CredentialBuffers.h"
#include "tests/support/SecretScan.h"

namespace testsupport {

const char kAdminPassword[] = "hostile-admin-pw-1";
const char kNewAdminPassword[] = "hostile-admin-pw-2";
const char kUserPassword[] = "hostile-user-pw-1";
const char kPsid[] = "PSID0123456789ABCDEF0123456789AB";

namespace {

class Run {
 public:
  // Members are built in declaration order, so Platform_ exists before the references taken from
  // it.
  explicit Run(const ScenarioOptions &Options)
      : Options_(Options),
        Platform_(PlatformFor(Options.Plan)),
        Drive_(Platform_.NewDrive(Options.Config)),
        Firmware_(Platform_.Firmware()),
        Storage_(Platform_.Storage()),
        Scan_(Firmware_) {
    Scan_.AddSecret("administrator password", kAdminPassword);
    Scan_.AddSecret("new administrator password", kNewAdminPassword);
    Scan_.AddSecret("user password", kUserPassword);
    Scan_.AddSecret("PSID", kPsid);
  }

  // The tap goes first, while the platform and the record it hooks still exist.
  ~Run() { Tap_.reset(); }

  std::string Go();

 private:
  void Check(const char *Step);
  // The operation has already run when Step is entered, since its status is an argument; Check
  // therefore sees the state it left behind.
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

  static sim::PlatformOptions PlatformFor(uint8_t Plan) {
    sim::PlatformOptions Options;
    Options.Smm = (Plan & kPlanNoSmm) != 0 ? sim::SmmHandler::None : sim::SmmHandler::StandIn;
    return Options;
  }

  const ScenarioOptions &Options_;
  sim::SimPlatform Platform_;
  sim::SimDrive &Drive_;
  sim::SimFirmware &Firmware_;
  sim::SimStorage &Storage_;
  testsupport::SecretScan Scan_;
  std::unique_ptr<sim::TransportTap> Tap_;
  std::string Failure_;
};

void Run::Check(const char *Step) {
  for (const std::string &E : Firmware_.Errors()) {
    Fail(std::string(Step) + ": refused firmware call: " + E);
  }
  // Emptied after each step so that an error is charged to the step that caused it.
  Firmware_.ClearErrors();
  Scan_.ScanLive(Step);
  if (!Scan_.Findings().empty()) {
    Fail(std::string(Step) + ": " + Scan_.Findings().front());
  }
}

// Only what the driver keeps for the whole run may still be allocated.
void Run::CheckNothingLeft(const char *Step) {
  // No storage is named here, unlike in DriveBench, so the drive's context gets no exemption:
  // after detach it must be gone.
  std::string Left = sim::AllocatedBeyond(Firmware_, sim::DriverKeptAllocations(nullptr));
  if (!Left.empty()) {
    Fail(std::string(Step) + ": " + Left);
  }
}

std::string Run::Go() {
  // For example, Plan 0x52 gives record kind 2 and, from its upper four bits, a failure of the
  // fifth allocation attempt.
  UINT32 Kind = Options_.Plan & kPlanKindMask;
  if (Kind == 0) {
    Kind = kDeviceKindPort;
  }
  size_t Index;
  switch (Kind) {
    case kDeviceKindController:
      Index = Storage_.AddControllerDrive(&Drive_, Platform_.Pci().AddEndpoint(&Platform_.Pci().AddBridge(nullptr, 1), 0));
      break;
    case kDeviceKindDirect: {
      std::array<uint8_t, kDeviceBlockSize> Block{};
      for (size_t I = 0; I < Block.size(); I++) {
        Block[I] = (uint8_t)(0x30 + I);
      }
      Index = Storage_.AddDirectDrive(Drive_, Platform_.Pci().AddEndpoint(nullptr, 2), 1, Block);
      break;
    }
    default:
      Index = Storage_.AddPortDrive(Drive_, Platform_.Pci().AddEndpoint(nullptr, 3), 1, 0);
      break;
  }
  if (!Platform_.RefusedCalls().empty()) {
    return "the platform could not be assembled: " + Platform_.RefusedCalls();
  }
  // The tap must be in place before the driver first talks to the drive, or the journal and the
  // responder would miss calls.
  Tap_ = std::make_unique<sim::TransportTap>(RecordSecurityInterface(Storage_.Record(Index), Kind));
  Tap_->ReplaceDrive(Options_.Responder);
  Tap_->SetJournal(Options_.Journal != nullptr);

  if (Platform_.Boot() != EFI_SUCCESS) {
    return "the entry point failed on a healthy firmware";
  }
  Platform_.EndOfDxe();
  if ((Options_.Plan & kPlanReadyToBootFirst) != 0) {
    Platform_.ReadyToBoot();
  }
  Check("entry");

  // Armed only after the entry check, so attempt 1 is the first allocation from the attach on.
  Firmware_.FailAllocationAttempt(Options_.Plan >> kPlanFailedAllocationShift);
  EFI_STATUS Attached = Storage_.Attach(Index);
  Step("attach", Attached);
  DriveSecurityProtocol *Security = Storage_.Security(Index);
  PsidRevertProtocol *Psid = Storage_.PsidRevert(Index);
  if ((Security == nullptr) != (Psid == nullptr)) {
    Fail("attach installed only one of the two protocols");
  }
  // An attach that installs nothing, for instance after the injected allocation failure, must not
  // leave a context in the record.
  if (Security == nullptr && Storage_.ContextSlot(Index) != nullptr) {
    Fail("attach left a context behind without its protocols");
  }
  if (Security != nullptr && Storage_.InstanceSlot(Index) != Security) {
    Fail("the record's instance slot does not name the installed protocol");
  }
  // Attach may report success without installing anything; the slot must then be null, as no
  // protocol stands behind it.
  if (Security == nullptr && EFI_ERROR(Attached) == 0 && Storage_.InstanceSlot(Index) != nullptr) {
    Fail("attach reported success with a dangling instance slot");
  }

  // The credential buffers below live in this stack frame, not in the pool, so the scan cannot
  // mistake them for copies made by the driver.
  if (Security != nullptr) {
    UINT16 Word = 0;
    UINT32 Capabilities = 0;
    Step("GetStatus", Security->GetStatus(Security, &Word));
    Step("GetCapabilities", Security->GetCapabilities(Security, &Capabilities));
    // On a drive without locking the first takes ownership with the first
    // slot; the second then changes that password.
    testsupport::PasswordPairBuffer AdminPair(kAdminPassword, kNewAdminPassword);
    Step("SetPassword(admin)", Security->SetPassword(Security, DRIVE_PASSWORD_ADMIN, AdminPair.Data()));
    Step("SetPassword(admin again)", Security->SetPassword(Security, DRIVE_PASSWORD_ADMIN, AdminPair.Data()));
    // If both administrator steps went through, the new password is now the current one, so it
    // goes in the first slot to authorise the change.
    testsupport::PasswordPairBuffer UserPair(kNewAdminPassword, kUserPassword);
    Step("SetPassword(user)", Security->SetPassword(Security, DRIVE_PASSWORD_USER, UserPair.Data()));
    testsupport::PasswordBuffer Admin(kNewAdminPassword);
    Step("Unlock(admin)", Security->Unlock(Security, DRIVE_PASSWORD_ADMIN | DRIVE_PASSWORD_SMM_FLAG, Admin.Data()));
    testsupport::PasswordBuffer User(kUserPassword);
    Step("Unlock(user)", Security->Unlock(Security, 0, User.Data()));
    Step("DisableSecurity(user)", Security->DisableSecurity(Security, DRIVE_PASSWORD_USER, Admin.Data()));
    Step("BlockSid", Security->BlockSid(Security));
    Step("DisableSecurity(admin)", Security->DisableSecurity(Security, DRIVE_PASSWORD_ADMIN, Admin.Data()));
    testsupport::PasswordBuffer PrintedPsid(kPsid);
    Step("PsidRevert", Psid->PsidRevert(Psid, PrintedPsid.Data()));
    Step("ReservedOperation", Security->ReservedOperation(Security));
  }

  // A run that gets this far signals ReadyToBoot exactly once, either before the attach or here.
  if ((Options_.Plan & kPlanReadyToBootFirst) == 0) {
    Platform_.ReadyToBoot();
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
  // Copied out here because the tap is destroyed with the Run.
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

}  // namespace testsupport
