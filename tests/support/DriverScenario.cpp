/*
 * Takes the driver through one simulated boot with a single drive and returns the first broken
 * invariant as text, empty when none broke. RunScenario builds a Run, whose Go assembles the
 * platform, taps the transport, boots, attaches, calls the protocol operations and detaches. Step
 * records each status and calls Check, which looks for refused firmware calls and leaked secrets.
 * A status alone seldom counts as a failure, since a plan may provoke errors; what matters is the
 * state left behind. Credentials shapes the buffers that the operations receive.
 */
#include "tests/support/DriverScenario.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>

#include "records/DriveSecurityProtocol.h"
#include "sim/ScenarioChecks.h"
#include "sim/SimPlatform.h"
#include "tests/support/CredentialBuffers.h"
#include "tests/support/SecretScan.h"

namespace testsupport {

// The two administrator passwords differ only in their last character, and at 17 or 18 characters
// the passwords leave room for padding. The PSID has 32, so with its NUL it exactly fills a
// 33-byte slot.
const char kAdminPassword[] = "hostile-admin-pw-1";
const char kNewAdminPassword[] = "hostile-admin-pw-2";
const char kUserPassword[] = "hostile-user-pw-1";
const char kPsid[] = "PSID0123456789ABCDEF0123456789AB";

namespace {

constexpr size_t kSlot = testsupport::kPasswordSlotSize;

// Credential Which in the form the caller chose for it: a password buffer
// of 33 bytes, 34 for 33 characters and their NUL, exactly 33 for an
// unterminated one (in its own heap block, so a read past it is caught).
class Credentials {
 public:
  // Bits 0-2 give the form, bits 3-4 the credential: 0x0B is form 3 (kForm33) on credential 1
  // (kCredentialNewAdmin). Forms 5 to 7 have no enumerator and act as kFormAsGiven through the
  // default case of Shaped.
  explicit Credentials(uint16_t Caller)
      : Form_((CallerForm)(Caller & 0x07)), Which_((CallerCredential)((Caller >> kCallerCredentialShift) & 0x03)) {}

  std::vector<CHAR8> Single(CallerCredential Which, const char *Text) const {
    std::string Chars = Shaped(Which, Text);
    std::vector<CHAR8> Out(Chars.begin(), Chars.end());
    // An 18-character password becomes max(19, 33) = 33 bytes, a 33-character one max(34, 33) =
    // 34. Only the chosen credential can skip the padding, so the others stay terminated.
    if (!(Which == Which_ && Form_ == kFormUnterminated)) {
      Out.resize(std::max(Chars.size() + 1, kSlot), 0);
    }
    return Out;
  }
  // Two 33-byte slots; a slot of 33 characters holds no NUL.
  std::vector<CHAR8> Pair(CallerCredential First, const char *FirstText, CallerCredential Second,
                          const char *SecondText) const {
    // The zero fill terminates any text shorter than its slot. When both slots name the chosen
    // credential, both are reshaped.
    std::vector<CHAR8> Out(2 * kSlot, 0);
    std::string A = Shaped(First, FirstText), B = Shaped(Second, SecondText);
    std::copy(A.begin(), A.begin() + std::min(A.size(), kSlot), Out.begin());
    std::copy(B.begin(), B.begin() + std::min(B.size(), kSlot), Out.begin() + kSlot);
    return Out;
  }

 private:
  // Changes only the credential the caller chose. Resizing keeps the original text as a prefix: 18
  // characters get 14 'x' for kForm32, while the 32-character PSID stays as it is there and gains
  // one 'x' at 33.
  std::string Shaped(CallerCredential Which, const char *Text) const {
    std::string Chars = Text;
    if (Which != Which_) {
      return Chars;
    }
    switch (Form_) {
      case kFormEmpty:
        return "";
      case kForm32:
        Chars.resize(32, 'x');
        return Chars;
      case kForm33:
      case kFormUnterminated:
        // Both forms give the same text; they differ only in Single, which leaves the NUL off for
        // the unterminated one. In a Pair they are identical.
        Chars.resize(33, 'x');
        return Chars;
      default:
        return Chars;
    }
  }

  CallerForm Form_;
  CallerCredential Which_;
};

class Run {
 public:
  // The initialisers follow the declaration order of the members: Platform_ must exist before the
  // references into it are bound and before Scan_ receives the firmware.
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

  // The tap was built on an interface from one of the platform's records, so it goes while
  // Platform_ is still alive.
  ~Run() { Tap_.reset(); }

  std::string Go();

 private:
  void Check(const char *Step);
  // The operation has already run when Step is entered, as its status is an argument. The status
  // is recorded but not judged; callers that require a certain result test it themselves.
  void Step(const char *Name, EFI_STATUS Status) {
    if (Options_.Steps != nullptr) {
      Options_.Steps->emplace_back(Name, Status);
    }
    Check(Name);
  }
  void CheckNothingLeft(const char *Step);
  void SetUpPlatform();
  void RunOperations(DriveSecurityProtocol *Security, PsidRevertProtocol *Psid);
  void UnlockAfterReadyToBoot(DriveSecurityProtocol *Security);
  // Keeps the first failure, so the result names the earliest step that went wrong and not its
  // consequences.
  void Fail(const std::string &What) {
    if (Failure_.empty()) {
      Failure_ = What;
    }
  }

  // Static because it runs in the initialiser list, before Platform_ exists.
  static sim::PlatformOptions PlatformFor(uint8_t Plan) {
    sim::PlatformOptions Options;
    Options.Smm = (Plan & kPlanNoSmm) != 0 ? sim::SmmHandler::None : sim::SmmHandler::StandIn;
    return Options;
  }

  // Held by reference, so the options must outlive the Run.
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
  // Cleared so that a refused call is charged to the step that made it and not again to the next
  // one.
  Firmware_.ClearErrors();
  Scan_.ScanLive(Step);
  if (!Scan_.Findings().empty()) {
    Fail(std::string(Step) + ": " + Scan_.Findings().front());
  }
}

// Only what the driver keeps for the whole run may still be allocated.
void Run::CheckNothingLeft(const char *Step) {
  std::string Left = sim::AllocatedBeyond(Firmware_, sim::DriverKeptAllocations(nullptr));
  if (!Left.empty()) {
    Fail(std::string(Step) + ": " + Left);
  }
}

// What the platform does otherwise than asked, from here on.
void Run::SetUpPlatform() {
  // Go calls this after the entry point and EndOfDxe, which therefore still see an obedient
  // platform. The two bits are independent and may be combined.
  if ((Options_.Platform & kPlatformSmmRefusesRecords) != 0) {
    Platform_.Smm().FailMessages(sim::SmmMessageKind::DriveRecord, EFI_DEVICE_ERROR, 1 << 20);
  }
  if ((Options_.Platform & kPlatformSmmShrinksCommSize) != 0) {
    for (sim::SmmMessageKind Kind :
         {sim::SmmMessageKind::ReservedBuffer, sim::SmmMessageKind::DriveRecord, sim::SmmMessageKind::PciRegisterTable,
          sim::SmmMessageKind::ReadyToBootNotice, sim::SmmMessageKind::Unregister,
          sim::SmmMessageKind::UnregisterFollowUp}) {
      Platform_.Smm().SetReturnedCommSize(Kind, 1);
    }
  }
}

// After ReadyToBoot the driver has let go of SMM: a drive the operations
// left at manufacture is provisioned again and unlocked, which still
// unlocks.
void Run::UnlockAfterReadyToBoot(DriveSecurityProtocol *Security) {
  const Credentials C(Options_.Caller);
  // A pair: a drive that reports locking enabled has it read as one.
  std::vector<CHAR8> AdminPair = C.Pair(kCredentialNewAdmin, kNewAdminPassword, kCredentialNewAdmin, kNewAdminPassword);
  std::vector<CHAR8> Admin = C.Single(kCredentialNewAdmin, kNewAdminPassword);
  std::vector<CHAR8> User = C.Single(kCredentialUser, kUserPassword);
  UINT16 Word = 0;
  // Both slots hold the same password, so setting it from the first or changing it to the second
  // ends with the one Unlock uses next. No flag pattern is applied here, but the caller's
  // credential form still is.
  Step("SetPassword(admin) after ReadyToBoot",
       Security->SetPassword(Security, DRIVE_PASSWORD_ADMIN, AdminPair.data()));
  Step("Unlock(admin) after ReadyToBoot", Security->Unlock(Security, DRIVE_PASSWORD_ADMIN, Admin.data()));
  Step("Unlock(user) after ReadyToBoot", Security->Unlock(Security, 0, User.data()));
  Step("GetStatus after ReadyToBoot", Security->GetStatus(Security, &Word));
}

// Every operation once, in the caller's order and with the caller's flags
// and credentials.
void Run::RunOperations(DriveSecurityProtocol *Security, PsidRevertProtocol *Psid) {
  const Credentials C(Options_.Caller);
  // Three bits index the eight patterns, so the index stays in range: Caller 0x00A0 gives index 5,
  // the pattern 0xFFFC.
  const UINT16 X = kFlagPatterns[(Options_.Caller >> kCallerFlagsShift) & 0x07];
  // On a drive without locking the first takes ownership with the first
  // slot; the second then changes that password.
  std::vector<CHAR8> AdminPair = C.Pair(kCredentialAdmin, kAdminPassword, kCredentialNewAdmin, kNewAdminPassword);
  // Opens with the new administrator password, which is the current one once both administrator
  // calls have succeeded in the fixed order.
  std::vector<CHAR8> UserPair = C.Pair(kCredentialNewAdmin, kNewAdminPassword, kCredentialUser, kUserPassword);
  std::vector<CHAR8> Admin = C.Single(kCredentialNewAdmin, kNewAdminPassword);
  std::vector<CHAR8> User = C.Single(kCredentialUser, kUserPassword);
  std::vector<CHAR8> PrintedPsid = C.Single(kCredentialPsid, kPsid);
  UINT16 Word = 0;
  UINT32 Capabilities = 0;
  using Operation = std::pair<const char *, std::function<EFI_STATUS()>>;
  // The lambdas hold references to the buffers above, so the list must not outlive them.
  // Operations and rounds share these buffers; a change the driver made to one would be seen by
  // later calls.
  std::vector<Operation> Operations = {
      {"GetStatus", [&] { return Security->GetStatus(Security, &Word); }},
      {"GetCapabilities", [&] { return Security->GetCapabilities(Security, &Capabilities); }},
      {"SetPassword(admin)",
       [&] { return Security->SetPassword(Security, DRIVE_PASSWORD_ADMIN ^ X, AdminPair.data()); }},
      {"SetPassword(admin again)",
       [&] { return Security->SetPassword(Security, DRIVE_PASSWORD_ADMIN ^ X, AdminPair.data()); }},
      {"SetPassword(user)", [&] { return Security->SetPassword(Security, DRIVE_PASSWORD_USER ^ X, UserPair.data()); }},
      {"Unlock(admin)",
       [&] { return Security->Unlock(Security, (DRIVE_PASSWORD_ADMIN | DRIVE_PASSWORD_SMM_FLAG) ^ X, Admin.data()); }},
      {"Unlock(user)", [&] { return Security->Unlock(Security, X, User.data()); }},
      {"DisableSecurity(user)",
       [&] { return Security->DisableSecurity(Security, DRIVE_PASSWORD_USER ^ X, Admin.data()); }},
      {"BlockSid", [&] { return Security->BlockSid(Security); }},
      {"DisableSecurity(admin)",
       [&] { return Security->DisableSecurity(Security, DRIVE_PASSWORD_ADMIN ^ X, Admin.data()); }},
      {"PsidRevert", [&] { return Psid->PsidRevert(Psid, PrintedPsid.data()); }},
      {"ReservedOperation", [&] { return Security->ReservedOperation(Security); }},
  };
  // A shuffle by the caller's order bits (a small linear congruential walk).
  uint32_t Order = (Options_.Caller >> kCallerOrderShift) & 0x0F;
  // Swaps from the end downwards, so one Caller value repeats the same order on each run. With
  // Order 1 the first step gives 1103527590, whose upper half 16838 modulo 12 is 2:
  // ReservedOperation and the first SetPassword(admin) change places. Order 0 skips the loop.
  for (size_t I = Operations.size() - 1; Order != 0 && I > 0; I--) {
    Order = Order * 1103515245u + 12345u;
    std::swap(Operations[I], Operations[(Order >> 16) % (I + 1)]);
  }
  // The second round keeps the shuffled order and starts from whatever state the first left on the
  // drive.
  int Rounds = (Options_.Caller & kCallerTwice) != 0 ? 2 : 1;
  for (int Round = 0; Round < Rounds; Round++) {
    for (const Operation &O : Operations) {
      Step(O.first, O.second());
    }
  }
}

std::string Run::Go() {
  UINT32 Kind = Options_.Plan & kPlanKindMask;
  if (Kind == 0) {
    Kind = kDeviceKindPort;
  }
  size_t Index;
  bool Second = (Options_.Caller & kCallerSecondTopology) != 0;
  switch (Kind) {
    case kDeviceKindController:
      // The second: behind two bridges.
      Index = Storage_.AddControllerDrive(
          &Drive_, Platform_.Pci().AddEndpoint(Second ? &Platform_.Pci().AddBridge(&Platform_.Pci().AddBridge(nullptr, 1), 0) : &Platform_.Pci().AddBridge(nullptr, 1),
                                    0));
      break;
    case kDeviceKindDirect: {
      std::array<uint8_t, kDeviceBlockSize> Block{};
      // Each byte is its offset plus a start value, so a shifted copy can be told apart: Block[3]
      // is 0x33 in the first topology and 0xA3 in the second.
      for (size_t I = 0; I < Block.size(); I++) {
        Block[I] = (uint8_t)((Second ? 0xA0 : 0x30) + I);
      }
      // The second: the short time-out, behind a bridge.
      Index = Storage_.AddDirectDrive(Drive_, Platform_.Pci().AddEndpoint(Second ? &Platform_.Pci().AddBridge(nullptr, 4) : nullptr, 2),
                                      Second ? 0 : 1, Block);
      break;
    }
    default:
      // The second: a port multiplier's port, behind a bridge.
      Index = Second ? Storage_.AddPortDrive(Drive_, Platform_.Pci().AddEndpoint(&Platform_.Pci().AddBridge(nullptr, 5), 0), 4, 2)
                     : Storage_.AddPortDrive(Drive_, Platform_.Pci().AddEndpoint(nullptr, 3), 1, 0);
      break;
  }
  // Without a complete platform no later result would mean anything, so the run ends here with its
  // own message.
  if (!Platform_.RefusedCalls().empty()) {
    return "the platform could not be assembled: " + Platform_.RefusedCalls();
  }
  // Installed before Boot, so the journal also covers the entry point's transport calls. A null
  // responder leaves the simulated drive answering.
  Tap_ = std::make_unique<sim::TransportTap>(RecordSecurityInterface(Storage_.Record(Index), Kind));
  Tap_->ReplaceDrive(Options_.Responder);
  Tap_->SetJournal(Options_.Journal != nullptr);

  if (Platform_.Boot() != EFI_SUCCESS) {
    return "the entry point failed on a healthy firmware";
  }
  Platform_.EndOfDxe();
  Check("entry");
  if (Options_.PrepareDrive) {
    Options_.PrepareDrive(Drive_);
  }
  SetUpPlatform();
  if ((Options_.Platform & kPlatformDriveExcluded) != 0) {
    Storage_.MarkExcluded(Index);
  }

  // Armed only now, so the entry point's allocations are not counted. Plan 0x35 fails the third
  // attempt; as it also has kPlanReadyToBootFirst set, the first attach below already uses up
  // attempts.
  Firmware_.FailAllocationAttempt(Options_.Plan >> kPlanFailedAllocationShift);
  if ((Options_.Plan & kPlanReadyToBootFirst) != 0) {
    // The driver's ReadyToBoot event exists from its first attach on.
    Step("first attach", Storage_.Attach(Index));
    Step("first detach", Storage_.Detach(Index));
    Platform_.ReadyToBoot();
    Check("ReadyToBoot");
  }
  // An error is acceptable here, for instance after a failed allocation; the status is kept to
  // compare with what attach left behind.
  EFI_STATUS Attached = Storage_.Attach(Index);
  Step("attach", Attached);
  if ((Options_.Platform & kPlatformAttachedTwice) != 0) {
    DriveSecurityProtocol *First = Storage_.Security(Index);
    EFI_STATUS Again = Storage_.Attach(Index);
    Step("attach again", Again);
    // Refused: EFI_ALREADY_STARTED, or the failure of the protocol-list
    // read that comes first.
    if (First != nullptr && (!EFI_ERROR(Again) || Storage_.Security(Index) != First)) {
      Fail("a second attach of an attached drive succeeded, or replaced its protocols");
    }
  }
  // Read after a possible second attach, so the operations use whichever attach installed the
  // protocols.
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
  // Success without protocols is allowed, provided the instance slot is empty.
  if (Security == nullptr && EFI_ERROR(Attached) == 0 && Storage_.InstanceSlot(Index) != nullptr) {
    Fail("attach reported success with a dangling instance slot");
  }

  if (Security != nullptr) {
    RunOperations(Security, Psid);
  }

  // ReadyToBoot is signalled once per run, either before the main attach or here.
  if ((Options_.Plan & kPlanReadyToBootFirst) == 0) {
    Platform_.ReadyToBoot();
    Check("ReadyToBoot");
  }
  if (Security != nullptr && (Options_.Platform & kPlatformUnlocksAfterReadyToBoot) != 0) {
    UnlockAfterReadyToBoot(Security);
  }
  // Detach is called even when nothing was attached. Its status is then only recorded, while the
  // slots must be empty in both cases.
  EFI_STATUS Detached = Storage_.Detach(Index);
  Step("detach", Detached);
  if (Security != nullptr && Detached != EFI_SUCCESS) {
    Fail("detach of an attached drive failed on a healthy firmware");
  }
  if (Storage_.Security(Index) != nullptr || Storage_.InstanceSlot(Index) != nullptr ||
      Storage_.ContextSlot(Index) != nullptr) {
    Fail("detach left the drive's protocols or slots behind");
  }
  // Has to follow detach, since an attached drive still owns its context.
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

// Missing bytes fall back to plan 1 and zeros, so short inputs still run. The bytes 05 0B 10 give
// Plan 5, Caller 0x100B (second topology, 33-character new administrator password) and Platform 0,
// and return 3.
size_t TakeInputHead(const uint8_t *Data, size_t Size, ScenarioOptions *Options) {
  Options->Plan = Size > 0 ? Data[0] : 1;
  Options->Caller = (uint16_t)((Size > 1 ? Data[1] : 0) | (Size > 2 ? Data[2] << 8 : 0));
  Options->Platform = Size > 3 ? Data[3] : 0;
  return std::min(Size, kInputHeadSize);
}

}  // namespace testsupport
