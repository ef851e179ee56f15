/*
 * Puts a C++ face on the drive model: a DriveConfig is translated into a ModelConfig, the model is
 * started from it, and nearly every other method reads or writes fields of that one model.
 * Commands reach the model either through the drive's own interface or through interfaces filled
 * by BindInterface, which a process-wide registry leads back to their drive. Inspection returns
 * copies or plain values, except for the configuration and the violation lines, which are returned
 * by reference. The set-up methods write model state directly, without a session, and the fault
 * methods arm fields that the model consults on later calls.
 */
#include "sim/SimDrive.h"

#include <map>
#include <stdexcept>

#include "sim/drive/DriveModel.h"
#include "sim/drive/EnterpriseSp.h"
#include "sim/drive/PinDigest.h"
#include "sim/drive/SecurityInterface.h"
#include "sim/drive/StateImage.h"

namespace sim {

// The interface is initialised with the address of the model beside it, so both sit in one heap
// block whose address stays the same for the life of the SimDrive.
struct SimDrive::Storage {
  DriveModel Model;
  SimSecurityInterface Interface;
};

namespace {

// Interfaces filled by BindInterface, and the drive behind each.
std::map<EFI_STORAGE_SECURITY_COMMAND_PROTOCOL *, DriveModel *> &BoundInterfaces() {
  // Built on first use, so a drive constructed during static initialisation finds it ready. All
  // drives share it and there is no lock around it.
  static std::map<EFI_STORAGE_SECURITY_COMMAND_PROTOCOL *, DriveModel *> Bound;
  return Bound;
}

// Searches with find because operator[] would add a null entry for each unknown interface that is
// called.
DriveModel *BoundModel(EFI_STORAGE_SECURITY_COMMAND_PROTOCOL *This) {
  auto It = BoundInterfaces().find(This);
  return It == BoundInterfaces().end() ? nullptr : It->second;
}

// The protocol structure has no room for a drive pointer, so its own address is the key that leads
// to the model. Both bound entries look it up anew on each call, which is how they notice a
// destroyed drive.
EFI_STATUS EFIAPI BoundReceive(EFI_STORAGE_SECURITY_COMMAND_PROTOCOL *This, UINT32 MediaId, UINT64 Timeout,
                               UINT8 ProtocolId, UINT16 SpecificData, UINTN BufferSize, VOID *Buffer,
                               UINTN *TransferSize) {
  DriveModel *M = BoundModel(This);
  if (M == nullptr) return EFI_DEVICE_ERROR;  // the drive behind this interface is gone
  return ModelReceive(M, MediaId, Timeout, ProtocolId, SpecificData, BufferSize, Buffer, TransferSize);
}

EFI_STATUS EFIAPI BoundSend(EFI_STORAGE_SECURITY_COMMAND_PROTOCOL *This, UINT32 MediaId, UINT64 Timeout,
                            UINT8 ProtocolId, UINT16 SpecificData, UINTN BufferSize, VOID *Buffer) {
  DriveModel *M = BoundModel(This);
  if (M == nullptr) return EFI_DEVICE_ERROR;
  return ModelSend(M, MediaId, Timeout, ProtocolId, SpecificData, BufferSize, Buffer);
}

// Out must hold kMaxPinLength bytes. The length is checked before the first byte is written, no
// terminator is added, and an empty text gives length 0. What names the field in the exception.
void CopyCredential(const std::string &Text, uint8_t *Out, uint32_t *Length, const char *What) {
  if (Text.size() > kMaxPinLength) throw std::invalid_argument(std::string(What) + " longer than 32 bytes");
  for (size_t I = 0; I < Text.size(); I++) Out[I] = (uint8_t)Text[I];
  *Length = (uint32_t)Text.size();
}

// Gives the model's slot number for an authority. RowOf and HasPin then split the numbers at
// kAuthorityCount: smaller ones index Model.Authorities, the others go to the Enterprise
// credentials.
uint8_t SlotOf(Authority A) {
  switch (A) {
    case Authority::Anybody: return kAuthAdminAnybody;
    case Authority::Sid: return kAuthSid;
    case Authority::Psid: return kAuthPsid;
    case Authority::Admin1: return kAuthAdmin1;
    case Authority::User1: return kAuthUser1;
    case Authority::User2: return kAuthUser2;
    case Authority::Admins: return kAuthLockingAdmins;
    case Authority::BandMaster0: return kEntBandMaster0;
    // The band masters have consecutive slots, so the master of band 1 is one past that of band 0.
    case Authority::BandMaster1: return kEntBandMaster0 + 1;
    case Authority::EraseMaster: return kEntEraseMaster;
  }
  // Reached only by a value outside the enumeration. With no default label, a compiler can still
  // warn when a new authority lacks a case.
  return kAuthNone;
}

// The row behind an authority; null for those without one.
AuthorityRow *RowOf(DriveModel &M, Authority A) {
  uint8_t Slot = SlotOf(A);
  if (Slot < kAuthorityCount) return &M.Authorities[Slot];
  return EnterpriseCredentialRow(&M, Slot);
}

bool HasPin(Authority A) {
  uint8_t Slot = SlotOf(A);
  return Slot < kAuthorityCount ? AuthorityHasPin(Slot) : true;
}

bool IsEnterprise(const DriveModel &M) { return M.Config.Ssc == kSscEnterprise; }

// The reverse of SlotOf, found by trying each listed authority. The Enterprise masters are not in
// the list, so their slots give false; *A is then left unset and must not be read.
bool AuthorityOfSlot(uint8_t Slot, Authority *A) {
  for (Authority Each : {Authority::Anybody, Authority::Sid, Authority::Psid, Authority::Admin1, Authority::User1,
                         Authority::User2, Authority::Admins}) {
    // Anybody stands for two slots while SlotOf yields just kAuthAdminAnybody, so the second one
    // has to be tested by name.
    if (SlotOf(Each) == Slot || (Each == Authority::Anybody && Slot == kAuthLockingAnybody)) {
      *A = Each;
      return true;
    }
  }
  return false;
}

const BooleanExpr &AceOf(const DriveModel &M, LockAce Ace) {
  return Ace == LockAce::ReadLocked ? M.AceRdLocked : M.AceWrLocked;
}

}  // namespace

// Limits that concern fixed-size arrays are checked here and reported as std::invalid_argument. A
// throw leaves nothing registered, since interfaces are bound later, and storage_ is released as a
// finished member.
SimDrive::SimDrive(const DriveConfig &config) : storage_(std::make_unique<Storage>()), config_(config) {
  ModelConfig C;
  // Must come before the assignments: it fills the whole structure, and a field not copied below
  // keeps the model's default.
  ModelDefaultConfig(&C);
  // The casts carry the enumerator's position over as the model's number, so the order of Ssc must
  // agree with the kSsc constants; IsEnterprise, for one, compares the result with kSscEnterprise.
  C.Ssc = (uint8_t)config.ssc;
  C.AlsoListedSsc = (uint8_t)config.alsoListedSsc;
  C.BaseComId = config.baseComId;
  C.NumComIds = config.numComIds;
  CopyCredential(config.msid, C.Msid, &C.MsidLength, "msid");
  CopyCredential(config.psid, C.Psid, &C.PsidLength, "psid");
  C.MediaId = config.mediaId;
  C.BlockSidFeature = config.blockSidFeature;
  C.DataRemovalFeature = config.dataRemovalFeature;
  C.ActiveMechanism = config.activeMechanism;
  C.SupportedMechanisms = config.supportedMechanisms;
  C.TimeFormatBits = config.timeFormatBits;
  for (int K = 0; K < 6; K++) C.RemovalTimes[K] = config.removalTimes[K];
  C.MaxComPacketSize = config.maxComPacketSize;
  C.ListMaxComPacketSize = config.listMaxComPacketSize;
  // Tested ahead of the copy loop, which writes into an array of kMaxProtocols entries.
  if (config.supportedProtocols.size() > kMaxProtocols) throw std::invalid_argument("more than 16 protocols");
  C.ProtocolCount = (uint32_t)config.supportedProtocols.size();
  for (size_t I = 0; I < config.supportedProtocols.size(); I++) C.Protocols[I] = config.supportedProtocols[I];
  C.MaxSessions = config.maxSessions;
  C.TryLimit = config.tryLimit;
  C.NotReadyPolls = config.notReadyPolls;
  C.EraseExtraPolls = config.eraseExtraPolls;
  C.LockingAdminCount = config.lockingAdminCount;
  C.LockingUserCount = config.lockingUserCount;
  C.InitialCPinSidIndicator = config.initialCPinSidIndicator;
  C.CPinSidRevertBehavior = config.cPinSidRevertBehavior;
  C.LogicalBlockSize = config.logicalBlockSize;
  C.EmptyTokenPadding = config.emptyTokenPadding;
  C.SingleSessionLeak = config.singleSessionLeak;
  C.CloseSessionAfterRevert = config.closeSessionAfterRevert;
  C.NotReadyEmpty = config.notReadyEmpty;
  // The model is set up before the interface that points to it, so the interface has a working
  // drive behind it from the start.
  ModelInit(&storage_->Model, &C);
  InitSecurityInterface(&storage_->Interface, &storage_->Model);
}

// Bound interfaces outlive the drive and keep their function pointers. Dropping their registry
// entries makes later calls through them end in EFI_DEVICE_ERROR instead of reaching freed memory.
SimDrive::~SimDrive() {
  auto &Bound = BoundInterfaces();
  for (auto It = Bound.begin(); It != Bound.end();) {
    // Erasing invalidates the iterator, so the loop goes on from the one erase returns and
    // advances by itself only past entries that stay.
    It = It->second == &storage_->Model ? Bound.erase(It) : std::next(It);
  }
}

EFI_STORAGE_SECURITY_COMMAND_PROTOCOL *SimDrive::Protocol() { return &storage_->Interface.Protocol; }

// The address p is what gets registered, so a copy of the filled structure at another address is
// not recognised. Binding p again, to this or another drive, replaces the earlier entry.
void SimDrive::BindInterface(EFI_STORAGE_SECURITY_COMMAND_PROTOCOL *p) {
  p->ReceiveData = BoundReceive;
  p->SendData = BoundSend;
  BoundInterfaces()[p] = &storage_->Model;
}

void SimDrive::PowerCycle() { ModelPowerCycle(&storage_->Model); }
void SimDrive::HardwareReset() { ModelHardwareReset(&storage_->Model); }
const DriveConfig &SimDrive::Config() const { return config_; }

// An Enterprise drive keeps the global range's lock state in band 0, the other kinds keep it in
// the model itself. The next three getters and LockOnReset make the same choice.
bool SimDrive::ReadLocked() const {
  return IsEnterprise(storage_->Model) ? Band(0).readLocked : storage_->Model.ReadLocked;
}
bool SimDrive::WriteLocked() const {
  return IsEnterprise(storage_->Model) ? Band(0).writeLocked : storage_->Model.WriteLocked;
}
bool SimDrive::ReadLockEnabled() const {
  return IsEnterprise(storage_->Model) ? Band(0).readLockEnabled : storage_->Model.ReadLockEnabled;
}
bool SimDrive::WriteLockEnabled() const {
  return IsEnterprise(storage_->Model) ? Band(0).writeLockEnabled : storage_->Model.WriteLockEnabled;
}
bool SimDrive::ReadsRefused() const { return ModelReadsRefused(&storage_->Model); }
bool SimDrive::WritesRefused() const { return ModelWritesRefused(&storage_->Model); }

std::vector<uint8_t> SimDrive::LockOnReset() const {
  const DriveModel &M = storage_->Model;
  if (IsEnterprise(M)) return Band(0).lockOnReset;
  return std::vector<uint8_t>(M.LockOnReset, M.LockOnReset + M.LockOnResetCount);
}

// Returns a snapshot, so later changes in the drive do not show in it. A number at or past
// kEnterpriseBands throws.
BandState SimDrive::Band(size_t n) const {
  if (n >= kEnterpriseBands) throw std::invalid_argument("no such band");
  const EnterpriseBand &B = storage_->Model.Ent.Band[n];
  BandState Out;
  Out.rangeStart = B.RangeStart;
  Out.rangeLength = B.RangeLength;
  Out.readLockEnabled = B.ReadLockEnabled;
  Out.writeLockEnabled = B.WriteLockEnabled;
  Out.readLocked = B.ReadLocked;
  Out.writeLocked = B.WriteLocked;
  Out.lockOnReset.assign(B.LockOnReset, B.LockOnReset + B.LockOnResetCount);
  return Out;
}

// HasPin is asked first, so an authority without a PIN gives an empty vector and its row is not
// looked up.
std::vector<uint8_t> SimDrive::Pin(Authority a) const {
  if (!HasPin(a)) return {};
  const AuthorityRow *Row = RowOf(storage_->Model, a);
  return std::vector<uint8_t>(Row->Pin, Row->Pin + Row->PinLength);
}

bool SimDrive::AuthorityEnabled(Authority a) const { return RowOf(storage_->Model, a)->Enabled; }
uint32_t SimDrive::Tries(Authority a) const { return RowOf(storage_->Model, a)->Tries; }
uint8_t SimDrive::LockingSpLifeCycle() const { return storage_->Model.LockingLifeCycle; }
bool SimDrive::ProgrammaticResetEnabled() const { return storage_->Model.ProgrammaticResetEnable; }
bool SimDrive::SidBlocked() const { return storage_->Model.SidBlocked; }
uint8_t SimDrive::ActiveDataRemovalMechanism() const { return storage_->Model.ActiveMechanism; }

// Keeps the order and any repeats of the postfix expression and drops its operators: "User1 User2
// OR" gives User1, User2. Slots unknown to AuthorityOfSlot are dropped as well, so the full
// expression is in AceExpression.
std::vector<Authority> SimDrive::AceAuthorities(LockAce ace) const {
  const BooleanExpr &E = AceOf(storage_->Model, ace);
  std::vector<Authority> Out;
  for (uint8_t I = 0; I < E.Count; I++) {
    Authority A;
    if (!E.E[I].IsOperator && AuthorityOfSlot(E.E[I].Value, &A)) Out.push_back(A);
  }
  return Out;
}

std::string SimDrive::AceExpression(LockAce ace) const {
  const BooleanExpr &E = AceOf(storage_->Model, ace);
  std::string Out;
  for (uint8_t I = 0; I < E.Count; I++) {
    if (!Out.empty()) Out += ' ';
    if (E.E[I].IsOperator) {
      // Operator values are 0 for AND and 1 for OR; any other value prints as NOT.
      Out += E.E[I].Value == 0 ? "AND" : E.E[I].Value == 1 ? "OR" : "NOT";
    } else {
      Out += AuthorityName(E.E[I].Value);
    }
  }
  return Out;
}

// The qualification is needed: inside the class the plain name finds this member, which takes no
// argument.
size_t SimDrive::OpenSessionCount() const { return sim::OpenSessionCount(&storage_->Model); }
uint32_t SimDrive::EraseCount() const { return storage_->Model.Erases; }
uint32_t SimDrive::MethodCount() const { return storage_->Model.Methods; }
uint32_t SimDrive::TperResetCount() const { return storage_->Model.TperResets; }
uint64_t SimDrive::ReceiveCount() const { return storage_->Model.Receives; }
uint64_t SimDrive::SendCount() const { return storage_->Model.Sends; }
uint64_t SimDrive::LastTimeout() const { return storage_->Model.LastTimeout; }
uint8_t SimDrive::LastProtocolId() const { return storage_->Model.LastProtocol; }
uint16_t SimDrive::LastSpecificData() const { return storage_->Model.LastSpecific; }

std::vector<uint8_t> SimDrive::LastSent() const {
  const DriveModel &M = storage_->Model;
  return std::vector<uint8_t>(M.LastSent, M.LastSent + M.LastSentLength);
}

// Rebuilds the cached lines from the model's log on each call. The reference stays good, but its
// contents are replaced by the next call, so a caller comparing two moments must copy.
const std::vector<std::string> &SimDrive::Violations() const {
  violations_.clear();
  std::string Text(storage_->Model.ViolationText, storage_->Model.Violations.Length);
  size_t Start = 0;
  while (Start < Text.size()) {
    size_t End = Text.find('\n', Start);
    // The last line may lack its newline. With "a\nb" the first round takes "a" and sets Start to
    // 2; the second finds no newline, takes "b" and sets Start to 4, past the size of 3, which
    // ends the loop.
    if (End == std::string::npos) End = Text.size();
    violations_.push_back(Text.substr(Start, End - Start));
    Start = End + 1;
  }
  return violations_;
}

void SimDrive::ClearViolations() { LogClear(&storage_->Model.Violations); }

std::string SimDrive::Trace() const { return std::string(storage_->Model.TraceText, storage_->Model.Trace.Length); }

// Writes the credential row directly, so no session or access right is needed. An empty PIN is
// accepted and stored with length 0.
void SimDrive::SetPin(Authority a, const std::vector<uint8_t> &pin) {
  if (!HasPin(a) || pin.size() > kMaxPinLength)
    throw std::invalid_argument("no C_PIN for this authority, or PIN longer than 32 bytes");
  StorePin(RowOf(storage_->Model, a), pin.data(), (uint32_t)pin.size());
}

// Sealing must precede saving, because SaveModelState refuses a model with a clear PIN. It works
// on the live model, so the drive itself goes on with sealed PINs afterwards.
std::vector<uint8_t> SimDrive::SealAndSaveState(const std::vector<uint8_t> &salt) {
  if (salt.size() != kPinSaltSize) throw std::invalid_argument("a PIN salt has 16 bytes");
  SealModelPins(&storage_->Model, salt.data());
  std::vector<uint8_t> Image(kStateImageSize);
  if (!SaveModelState(&storage_->Model, Image.data())) throw std::logic_error("a PIN stayed in the clear");
  return Image;
}

bool SimDrive::RestoreState(const std::vector<uint8_t> &image) {
  return RestoreModelState(&storage_->Model, image.data(), (uint32_t)image.size());
}

StateImageProblem SimDrive::RestoreStateChecked(const std::vector<uint8_t> &image) {
  return RestoreModelStateChecked(&storage_->Model, image.data(), (uint32_t)image.size());
}

void SimDrive::SetAuthorityEnabled(Authority a, bool enabled) { RowOf(storage_->Model, a)->Enabled = enabled; }

// Band 0 is refused because the global range has no bounds of its own to set. Start and length are
// stored as given, without a check for overlap with other bands.
void SimDrive::SetBandRange(size_t n, uint64_t start, uint64_t length) {
  if (n == 0 || n >= kEnterpriseBands) throw std::invalid_argument("no band with a range of its own");
  storage_->Model.Ent.Band[n].RangeStart = start;
  storage_->Model.Ent.Band[n].RangeLength = length;
}

// Life cycle 9 is Manufactured, so activating an already active SP changes nothing.
void SimDrive::ActivateLockingSp() {
  if (storage_->Model.LockingLifeCycle != 9) ActivateLockingSpState(&storage_->Model);
}

// Turns the relative count into an absolute one: after 7 methods, n = 2 arms method 9. Zero
// disarms, and a new call replaces the earlier setting. CloseSessionOnMethod counts the same way.
void SimDrive::ForceStatusOnMethod(uint32_t n, uint8_t status) {
  storage_->Model.ForceStatusAt = n == 0 ? 0 : storage_->Model.Methods + n;
  storage_->Model.ForcedStatus = status;
}

void SimDrive::CloseSessionOnMethod(uint32_t n) {
  storage_->Model.CloseSessionAt = n == 0 ? 0 : storage_->Model.Methods + n;
}

// The count starts from the counter that matches which. With 4 receives and 3 sends so far, n = 1
// arms receive 5, send 4, or call 8 for Any. There is one such fault at a time.
void SimDrive::FailTransportCall(uint64_t n, EFI_STATUS status, TransportCall which) {
  DriveModel &M = storage_->Model;
  uint64_t Now = which == TransportCall::Receive ? M.Receives
                 : which == TransportCall::Send  ? M.Sends
                                                 : M.Receives + M.Sends;
  M.FailWhich = which == TransportCall::Receive ? kTransportReceive
                : which == TransportCall::Send  ? kTransportSend
                                                : kTransportAny;
  M.FailTransportAt = n == 0 ? 0 : Now + n;
  M.FailStatus = status;
}

// A separate flag arms the cut, so that 0 remains usable as a length.
void SimDrive::TruncateNextResponse(size_t bytes) {
  storage_->Model.TruncateTo = (uint32_t)bytes;
  storage_->Model.TruncateArmed = true;
}

// One header and one value are held, so a second call before the next response replaces the first.
void SimDrive::LieInNextResponseLength(Header header, uint32_t length) {
  storage_->Model.LieWhere = header == Header::ComPacket ? kLieComPacket
                             : header == Header::Packet  ? kLiePacket
                                                         : kLieSubPacket;
  storage_->Model.LieValue = length;
}

}  // namespace sim
