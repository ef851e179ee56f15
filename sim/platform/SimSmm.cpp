/*
 * Plays the receiving end of the SMM communication protocol for host tests, checking each message
 * strictly and remembering what it was sent. Communicate finds the owning object and passes the
 * buffer to Handle, which logs the call, picks the message kind from the header GUID and body
 * length, validates the body, applies any injected failure and only then changes state. Accepted
 * drive records are merged per drive by Keep, and an accepted PCI table is stored until
 * ApplyPciRegisters replays it into a SimPciTopology. Order matters: after a successful unregister
 * only its follow-up is accepted, and several messages are accepted only once.
 */
#include "sim/platform/SimSmm.h"

#include <cstring>

#include "firmware/Guids.h"
#include "platform/Guids.h"
#include "sim/SimFirmware.h"
#include "sim/platform/SimPci.h"

namespace sim {

namespace {

// The platform's contract: the buffer the driver owns and the message layouts.
constexpr uint64_t kCommBufferSize = 9456;
// A 16-byte GUID and an 8-byte body length; the body starts right after them.
constexpr uint64_t kHeaderSize = 24;
constexpr uint64_t kDriveRecordSize = 216;
// Both slots are measured from the start of the buffer, not of the body. The first begins at body
// offset 152, where the fixed fields end, and the second ends at 208 + 32 = 240, which is the
// 24-byte header plus the 216-byte record.
constexpr uint64_t kAdminSlot = 176;  // buffer offsets
constexpr uint64_t kUserSlot = 208;
constexpr uint64_t kSlotSize = 32;
// Address 8 bytes, width 4, reserved 4, value 8.
constexpr uint64_t kPciRecordSize = 24;
// A full table takes 24 + 384 * 24 + 8 = 9248 bytes and so fits in the buffer.
constexpr uint64_t kMaxPciRecords = 384;
constexpr char kUnregister[8] = {'S', 'M', 'I', 'U', 'N', 'R', 'E', 'G'};

// Starts at the last byte, the most significant one, so 34 12 yields 0x1234. Bytes may be at most
// 8.
uint64_t Le(const uint8_t *P, int Bytes) {
  uint64_t V = 0;
  for (int I = Bytes - 1; I >= 0; I--) V = (V << 8) | P[I];
  return V;
}

bool AllZero(const uint8_t *P, size_t Length) {
  for (size_t I = 0; I < Length; I++) {
    if (P[I] != 0) return false;
  }
  return true;
}

bool SameGuid(const EFI_GUID &A, const EFI_GUID &B) { return std::memcmp(&A, &B, sizeof(EFI_GUID)) == 0; }

// Decides whether two records describe one drive. Flags, password addresses and credentials are
// left out, so a plain description and a later record with a password land in the same entry.
bool SameDrive(const SmmDriveRecordSeen &A, const SmmDriveRecordSeen &B) {
  return A.Kind == B.Kind && A.Port == B.Port && A.PortMultiplierPort == B.PortMultiplierPort &&
         A.DeviceHandle == B.DeviceHandle && A.Bus == B.Bus && A.Device == B.Device && A.Function == B.Function &&
         A.LongTimeout == B.LongTimeout && A.DeviceBlock == B.DeviceBlock;
}

}  // namespace

const char *SmmMessageKindName(SmmMessageKind Kind) {
  switch (Kind) {
    case SmmMessageKind::ReservedBuffer:
      return "reserved buffer";
    case SmmMessageKind::DriveRecord:
      return "drive record";
    case SmmMessageKind::PciRegisterTable:
      return "PCI register table";
    case SmmMessageKind::ReadyToBootNotice:
      return "ReadyToBoot notice";
    case SmmMessageKind::Unregister:
      return "unregister";
    case SmmMessageKind::UnregisterFollowUp:
      return "unregister follow-up";
    case SmmMessageKind::Unknown:
      break;
  }
  return "unknown";
}

SimSmm::SimSmm() {
  instance_.Protocol.Communicate = Communicate;
  // Communicate gets back to this object through Owner, so the installed instance must remain at
  // this object's address.
  instance_.Owner = this;
}

SimSmm::~SimSmm() {
  // Does nothing if Install was never called or another firmware is current; the pointer is
  // compared before it is used.
  if (firmware_ != nullptr && SimFirmware::Current() == firmware_) {
    (void)firmware_->Uninstall(handle_, gEfiSmmCommunicationProtocolGuid, Protocol());
  }
}

EFI_STATUS SimSmm::Install(SimFirmware &Firmware) {
  firmware_ = &Firmware;
  return Firmware.Install(&handle_, gEfiSmmCommunicationProtocolGuid, Protocol());
}

size_t SimSmm::CallCount(SmmMessageKind Kind) const {
  size_t N = 0;
  for (const SmmCall &C : calls_) N += C.Kind == Kind;
  return N;
}

// Handle does not write Result when it accepts a message, so this count relies on the value Result
// starts with.
size_t SimSmm::AcceptedCount(SmmMessageKind Kind) const {
  size_t N = 0;
  for (const SmmCall &C : calls_) N += C.Kind == Kind && C.Result == EFI_SUCCESS;
  return N;
}

// Lists only calls refused with a reason. An injected failure records a status but no text, so it
// does not show up here.
std::vector<std::string> SimSmm::Rejections() const {
  std::vector<std::string> Out;
  for (const SmmCall &C : calls_) {
    if (!C.Rejection.empty()) Out.push_back(std::string(SmmMessageKindName(C.Kind)) + ": " + C.Rejection);
  }
  return Out;
}

// Affects the next Times well-formed messages of this kind; malformed ones are refused earlier and
// do not use up the count. A new call replaces the previous setting.
void SimSmm::FailMessages(SmmMessageKind Kind, EFI_STATUS Status, int Times) { failures_[Kind] = {Status, Times}; }
// Applies to every accepted message of the kind until ClearInjections.
void SimSmm::SetReturnedCommSize(SmmMessageKind Kind, uint64_t CommSize) { returned_comm_size_[Kind] = CommSize; }
void SimSmm::ClearInjections() {
  failures_.clear();
  returned_comm_size_.clear();
}

EFI_STATUS EFIAPI SimSmm::Communicate(const EFI_SMM_COMMUNICATION_PROTOCOL *This, VOID *CommBuffer,
                                      UINTN *CommSize) {
  if (This == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  // Relies on Protocol being at the start of Instance, so This must be the installed pointer and
  // not a copy.
  SimSmm *Self = ((const Instance *)This)->Owner;
  return Self->Handle((uint8_t *)CommBuffer, CommSize);
}

// The call is logged before any check, so refused calls are counted too. Call stays valid
// throughout because nothing else is appended to calls_ before the method returns.
EFI_STATUS SimSmm::Handle(uint8_t *Buffer, UINTN *CommSize) {
  calls_.emplace_back();
  SmmCall &Call = calls_.back();
  auto Refuse = [&Call](EFI_STATUS Status, std::string Why) {
    Call.Result = Status;
    Call.Rejection = std::move(Why);
    return Status;
  };
  if (Buffer == nullptr || CommSize == nullptr) {
    return Refuse(EFI_INVALID_PARAMETER, "no buffer or no CommSize");
  }
  Call.CommSize = *CommSize;
  // Must come before the copy below, which reads as many bytes as CommSize claims.
  if (*CommSize > kCommBufferSize) {
    return Refuse(EFI_INVALID_PARAMETER, "CommSize " + std::to_string(*CommSize) + " exceeds the buffer");
  }
  Call.Bytes.assign(Buffer, Buffer + *CommSize);
  // Checked after the copy, so the bytes of a message that is too short are still on record.
  if (*CommSize < kHeaderSize) {
    return Refuse(EFI_INVALID_PARAMETER, "CommSize " + std::to_string(*CommSize) + " below the header");
  }
  std::memcpy(&Call.HeaderGuid, Buffer, sizeof(EFI_GUID));
  Call.MessageLength = Le(Buffer + 16, 8);
  const uint8_t *Body = Buffer + kHeaderSize;
  uint64_t Length = Call.MessageLength;

  if (SameGuid(Call.HeaderGuid, gSmmReservedBufferMessageGuid)) {
    Call.Kind = SmmMessageKind::ReservedBuffer;
  } else if (SameGuid(Call.HeaderGuid, gSmmDriveRecordGuid)) {
    // One GUID carries two messages, told apart by length alone: 8 bytes is an unregister, and any
    // other length counts as a drive record, to be refused below unless it is 216.
    Call.Kind = Length == 8 ? SmmMessageKind::Unregister : SmmMessageKind::DriveRecord;
  } else if (SameGuid(Call.HeaderGuid, gSmmPciRegisterTableGuid)) {
    Call.Kind = SmmMessageKind::PciRegisterTable;
  } else if (SameGuid(Call.HeaderGuid, gSmmReadyToBootNoticeGuid)) {
    Call.Kind = SmmMessageKind::ReadyToBootNotice;
  } else if (SameGuid(Call.HeaderGuid, gSmmUnregisterGuid)) {
    Call.Kind = SmmMessageKind::UnregisterFollowUp;
  } else {
    return Refuse(EFI_NOT_FOUND, "no handler for this HeaderGuid");
  }
  // CommSize is at least 24 here, so the subtraction cannot wrap. A drive record has MessageLength
  // 216 and CommSize 240. This also bounds the body reads that follow.
  if (Length != *CommSize - kHeaderSize) {
    return Refuse(EFI_INVALID_PARAMETER, "MessageLength " + std::to_string(Length) + " with CommSize " +
                                             std::to_string(*CommSize));
  }
  // Gives the same status as an unknown GUID, as if the handler were gone.
  if (unregistered_ && Call.Kind != SmmMessageKind::UnregisterFollowUp) {
    return Refuse(EFI_NOT_FOUND, "message after the unregister");
  }

  // Parsed into locals first, so a refused message or an injected failure leaves the kept state as
  // it was.
  SmmDriveRecordSeen Record;
  std::vector<SmmPciRegister> Registers;
  std::string Why;
  switch (Call.Kind) {
    case SmmMessageKind::ReservedBuffer:
      if (Length != 8) Why = "body is not 8 bytes";
      else if (reserved_buffer_known_) Why = "second reserved-buffer message";
      break;
    case SmmMessageKind::DriveRecord:
      Why = Length != kDriveRecordSize ? "drive record body of " + std::to_string(Length) + " bytes"
                                       : ParseDriveRecord(Buffer, &Record);
      break;
    case SmmMessageKind::PciRegisterTable:
      Why = pci_table_received_ ? "second PCI register table" : ParsePciTable(Body, Length, &Registers);
      break;
    case SmmMessageKind::ReadyToBootNotice:
      if (Length != 8 || !AllZero(Body, 8)) Why = "notice body is not eight zero bytes";
      else if (notice_received_) Why = "second notice";
      break;
    case SmmMessageKind::Unregister:
      // This kind was chosen by a length of exactly 8, so the length needs no second test.
      if (std::memcmp(Body, kUnregister, 8) != 0) Why = "8-byte drive-record message is not SMIUNREG";
      break;
    case SmmMessageKind::UnregisterFollowUp:
      // The length test comes first, so a shorter body is not compared past its end. An unregister
      // that failed leaves unregistered_ false, and its follow-up is then refused.
      if (Length != 8 || std::memcmp(Body, kUnregister, 8) != 0) Why = "follow-up body is not SMIUNREG";
      else if (!unregistered_) Why = "follow-up without a successful unregister";
      else if (follow_up_received_) Why = "second follow-up";
      break;
    case SmmMessageKind::Unknown:
      break;
  }
  if (!Why.empty()) {
    return Refuse(EFI_INVALID_PARAMETER, Why);
  }

  // Runs only for messages that passed validation. With Times at 2, two valid messages get the
  // status and the third is accepted.
  auto Failure = failures_.find(Call.Kind);
  if (Failure != failures_.end() && Failure->second.Times > 0) {
    Failure->second.Times--;
    Call.Result = Failure->second.Status;
    return Call.Result;  // understood, but the platform says no: nothing is kept
  }

  switch (Call.Kind) {
    case SmmMessageKind::ReservedBuffer:
      reserved_buffer_known_ = true;
      reserved_buffer_address_ = Le(Body, 8);
      break;
    case SmmMessageKind::DriveRecord:
      Keep(Record);
      break;
    case SmmMessageKind::PciRegisterTable:
      pci_table_received_ = true;
      pci_registers_ = Registers;
      break;
    case SmmMessageKind::ReadyToBootNotice:
      notice_received_ = true;
      break;
    case SmmMessageKind::Unregister:
      unregistered_ = true;
      break;
    case SmmMessageKind::UnregisterFollowUp:
      follow_up_received_ = true;
      break;
    case SmmMessageKind::Unknown:
      break;
  }
  // Reached only on acceptance; refused and injected-failure calls leave the caller's CommSize
  // alone.
  auto Returned = returned_comm_size_.find(Call.Kind);
  if (Returned != returned_comm_size_.end()) {
    *CommSize = (UINTN)Returned->second;
  }
  return EFI_SUCCESS;
}

// Returns an empty string for a valid record and the reason otherwise. It takes the whole buffer
// because the slots and the expected addresses are measured from its start, and the caller must
// already have checked the 216-byte length. R may be partly filled on refusal.
std::string SimSmm::ParseDriveRecord(const uint8_t *Buffer, SmmDriveRecordSeen *R) const {
  const uint8_t *B = Buffer + kHeaderSize;
  if (std::memcmp(B, "$OPL", 4) != 0) return "signature is not $OPL";
  struct Span {
    size_t Offset, Length;
  };
  // These are the gaps between the fields read below: 24 + 6 ends where Flags begins at 30, 57 +
  // 31 ends at the device block at 88, and 148 + 4 ends at the first slot.
  for (Span S : {Span{4, 4}, Span{24, 6}, Span{32, 2}, Span{38, 2}, Span{51, 1}, Span{57, 31}, Span{148, 4}}) {
    if (!AllZero(B + S.Offset, S.Length)) return "reserved bytes at body offset " + std::to_string(S.Offset);
  }
  R->UserPasswordAddress = Le(B + 8, 8);
  R->AdminPasswordAddress = Le(B + 16, 8);
  R->Flags = (uint16_t)Le(B + 30, 2);
  R->Port = (uint16_t)Le(B + 34, 2);
  R->PortMultiplierPort = (uint16_t)Le(B + 36, 2);
  R->DeviceHandle = Le(B + 40, 8);
  R->Bus = B[48];
  R->Device = B[49];
  R->Function = B[50];
  R->Kind = (uint32_t)Le(B + 52, 4);
  R->LongTimeout = B[56];
  std::memcpy(R->DeviceBlock.data(), B + 88, 60);
  const uint8_t *AdminSlot = Buffer + kAdminSlot;
  const uint8_t *UserSlot = Buffer + kUserSlot;

  if (R->Kind < 1 || R->Kind > 3) return "kind " + std::to_string(R->Kind);
  // Only bits 0 and 8 may be set, so 0x0100 passes and 0x0002 does not.
  if ((R->Flags & ~0x0101u) != 0) return "flags outside 0x0101";
  // Fields a kind does not use must be zero: ports belong to kind 1, the long-timeout flag and
  // device block to kind 3, and a device handle to kinds 1 and 2. SameDrive compares them all, so
  // leftovers would split one drive into two entries.
  if (R->Kind != 1 && (R->Port != 0 || R->PortMultiplierPort != 0)) return "port numbers outside kind 1";
  if (R->Kind != 3 && R->LongTimeout != 0) return "long-timeout flag outside kind 3";
  if (R->Kind != 3 && !AllZero(B + 88, 60)) return "device block outside kind 3";
  if (R->Kind == 3 && R->DeviceHandle != 0) return "device handle in a kind-3 record";

  // An address is accepted only if it points into this very buffer. With the buffer at 0x1000, the
  // administrator slot must be 0x10B0 and the user slot 0x10D0.
  const uint64_t Base = (uint64_t)(uintptr_t)Buffer;
  bool Admin = R->AdminPasswordAddress != 0;
  bool User = R->UserPasswordAddress != 0;
  if (Admin && User) return "both password addresses set";
  if (Admin && R->AdminPasswordAddress != Base + kAdminSlot) return "AdminPasswordAddress is not its slot";
  if (User && R->UserPasswordAddress != Base + kUserSlot) return "UserPasswordAddress is not its slot";
  // Catches a credential left over from an earlier message when the buffer is reused.
  if (!Admin && !AllZero(AdminSlot, kSlotSize)) return "AdminPassword slot filled without its address";
  if (!User && !AllZero(UserSlot, kSlotSize)) return "UserPassword slot filled without its address";
  if (Admin && (R->Flags & 0x0001) == 0) return "administrator slot without the administrator flag";
  if (User && (R->Flags & 0x0001) != 0) return "user slot with the administrator flag";
  // Together with the two checks above, bit 0 always agrees with the slot in use, and bit 8 can
  // appear only beside a credential.
  if (!Admin && !User && R->Flags != 0) return "flags in a description record";
  if (Admin || User) {
    const uint8_t *Slot = Admin ? AdminSlot : UserSlot;
    // The scan stops at the slot's end, so a credential may fill all 32 bytes without a NUL; the
    // check for trailing bytes then covers nothing and passes.
    size_t Length = 0;
    while (Length < kSlotSize && Slot[Length] != 0) Length++;
    if (!AllZero(Slot + Length, kSlotSize - Length)) return "bytes after the credential's NUL";
    R->Credential.assign((const char *)Slot, Length);
    R->HasAdminCredential = Admin;
    R->HasUserCredential = User;
  }
  return "";
}

// The body is N records followed by an 8-byte trailer, so three records take 3 * 24 + 8 = 80
// bytes, and 8 bytes alone is a valid empty table. Records before a bad one are already in Out on
// refusal, and the caller must discard them.
std::string SimSmm::ParsePciTable(const uint8_t *Body, uint64_t Length,
                                  std::vector<SmmPciRegister> *Out) const {
  // The minimum is tested first, as the unsigned subtraction would wrap for a shorter body.
  if (Length < 8 || (Length - 8) % kPciRecordSize != 0) return "table of " + std::to_string(Length) + " bytes";
  uint64_t N = (Length - 8) / kPciRecordSize;
  if (N > kMaxPciRecords) return std::to_string(N) + " records";
  const uint8_t *Trailer = Body + N * kPciRecordSize;
  if (std::memcmp(Trailer, "nsbs", 4) != 0) return "trailer signature is not nsbs";
  // N was derived from the length; the sender's own count must agree with it.
  if (Le(Trailer + 4, 4) != N) return "trailer count " + std::to_string(Le(Trailer + 4, 4)) + " for " +
                                      std::to_string(N) + " records";
  for (uint64_t I = 0; I < N; I++) {
    const uint8_t *P = Body + I * kPciRecordSize;
    SmmPciRegister Reg{Le(P, 8), (uint32_t)Le(P + 8, 4), Le(P + 16, 8)};
    std::string Where = "record " + std::to_string(I) + ": ";
    if ((Reg.Address >> 32) != 0) return Where + "address above 32 bits";
    // Limits the shift below: widths 0, 1 and 2 give 8, 16 and 32 bits.
    if (Reg.Width > 2) return Where + "width " + std::to_string(Reg.Width);
    if (Le(P + 12, 4) != 0) return Where + "reserved bytes";
    uint32_t Bits = 8u << Reg.Width;
    // For width 0 the value 0x1FF is refused, because shifting it right by 8 leaves 1.
    if (Bits < 64 && (Reg.Value >> Bits) != 0) return Where + "value wider than its register";
    Out->push_back(Reg);
  }
  return "";
}

// Adds the record unchanged to records_, then merges it into drives_, which has one entry per
// distinct drive. The entry's description is stripped of flags, addresses and credential, since
// those belong to a single message.
void SimSmm::Keep(const SmmDriveRecordSeen &Record) {
  records_.push_back(Record);
  SmmDriveRecordSeen Description = Record;
  Description.AdminPasswordAddress = Description.UserPasswordAddress = 0;
  Description.HasAdminCredential = Description.HasUserCredential = false;
  Description.Credential.clear();
  Description.Flags = 0;
  SmmDriveEntry *Entry = nullptr;
  for (SmmDriveEntry &E : drives_) {
    if (SameDrive(E.Description, Record)) Entry = &E;
  }
  if (Entry == nullptr) {
    drives_.emplace_back();
    Entry = &drives_.back();
  }
  Entry->Description = Description;
  // Only the credential the record carries is replaced. A description record leaves stored
  // credentials alone, and an administrator record followed by a user record leaves the entry with
  // both.
  if (Record.HasAdminCredential) {
    Entry->HasAdminCredential = true;
    Entry->AdminCredential = Record.Credential;
  }
  if (Record.HasUserCredential) {
    Entry->HasUserCredential = true;
    Entry->UserCredential = Record.Credential;
  }
}

// Zero never matches, because kind-3 records have no handle and would all look alike. The result
// points into drives_, which later drive records can extend and rewrite.
const SmmDriveEntry *SimSmm::FindDriveByHandle(uint64_t DeviceHandle) const {
  for (const SmmDriveEntry &E : drives_) {
    if (DeviceHandle != 0 && E.Description.DeviceHandle == DeviceHandle) return &E;
  }
  return nullptr;
}

// Kind is not compared, so drives of kinds 2 and 3, whose ports are zero, are found with both
// ports given as 0. The first entry that matches is returned.
const SmmDriveEntry *SimSmm::FindDriveByLocation(uint8_t Bus, uint8_t Device, uint8_t Function, uint16_t Port,
                                                 uint16_t PortMultiplierPort) const {
  for (const SmmDriveEntry &E : drives_) {
    const SmmDriveRecordSeen &D = E.Description;
    if (D.Bus == Bus && D.Device == Device && D.Function == Function && D.Port == Port &&
        D.PortMultiplierPort == PortMultiplierPort) {
      return &E;
    }
  }
  return nullptr;
}

// Replays the writes in table order, because each one is routed through the bridges as the earlier
// ones left them. A register behind a bridge that is still unprogrammed gives EFI_NOT_FOUND and
// stops the replay, with the earlier writes kept. With no table stored it succeeds and writes
// nothing.
EFI_STATUS SimSmm::ApplyPciRegisters(SimPciTopology &Topology) const {
  for (const SmmPciRegister &Reg : pci_registers_) {
    EFI_STATUS Status = Topology.WriteConfig(Reg.Address, Reg.Width, Reg.Value);
    if (EFI_ERROR(Status)) return Status;
  }
  return EFI_SUCCESS;
}

}  // namespace sim
