/*
 * Plays one disk of a SCSI target: block reads and writes go to an image file, security protocol
 * commands go to a drive model, and the model's lasting state goes to a second file. Open prepares
 * all three. Commands then enter through Execute, which takes the lock, delivers pending resets
 * and armed faults, and passes the rest on for dispatch by opcode. The model ties the two paths
 * together: security commands change it, and reads and writes ask it whether they may proceed.
 * After a security command, an erase clears the image and changed state is saved before the answer
 * returns.
 */
#include "sim/iscsi/ScsiLun.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <random>

#include "sim/drive/StateImage.h"
#include "sim/iscsi/IscsiPdu.h"

namespace iscsi {

namespace {

// The largest transfer one command may ask for: 4 MiB of blocks, 1 MiB of
// security protocol data.
constexpr uint32_t kMaxTransferBlocks = 8192;
constexpr uint32_t kMaxSecurityBytes = 1 << 20;

// Additional sense codes.
constexpr uint8_t kAscInvalidOpcode = 0x20, kAscLbaOutOfRange = 0x21, kAscInvalidField = 0x24,
                  kAscAccessDenied = 0x20, kAscNotReady = 0x04, kAscReset = 0x29, kAscInternal = 0x44;

// The value feeds PadTo, so an opcode that pads its answer needs a case here: with the default of
// 0 its answer would be cut to nothing.
uint32_t AllocationLength(const uint8_t *Cdb) {
  switch (Cdb[0]) {
    case 0x03:  // REQUEST SENSE
    case 0x1A:  // MODE SENSE(6)
      return Cdb[4];
    case 0x12:  // INQUIRY
      return Be16(Cdb + 3);
    case 0x5A:  // MODE SENSE(10)
      return Be16(Cdb + 7);
    case 0x9E:  // READ CAPACITY(16)
      return Be32(Cdb + 10);
    default:
      return 0;
  }
}

// Pads an answer with zeros to the allocation length, or cuts it there: the
// initiator's stack may lose the residual, so the bytes it reads are ours.
void PadTo(std::vector<uint8_t> *Data, uint32_t Allocation) { Data->resize(Allocation, 0); }

// Fills a fixed-width field: short text is padded with spaces, long text is cut, and no terminator
// is written. Out must have room for Width bytes.
void PutText(uint8_t *Out, size_t Width, const std::string &Text) {
  std::memset(Out, ' ', Width);
  std::memcpy(Out, Text.data(), Text.size() < Width ? Text.size() : Width);
}

// The product is formed in 64 bits because a 32-bit length times 512 can overflow. With INC_512
// set, a length field of 4 means 2048 bytes, 2048 gives exactly the 1 MiB limit and passes, and
// 2049 is refused. On refusal *Bytes is left untouched.
bool SecurityLength(const uint8_t *Cdb, uint32_t *Bytes) {
  uint64_t Length = Be32(Cdb + 6);
  if ((Cdb[4] & 0x80) != 0) Length *= 512;  // INC_512
  if (Length > kMaxSecurityBytes) return false;
  *Bytes = (uint32_t)Length;
  return true;
}

// The storage security command protocol's SpecificData is the 16-bit value
// whose bytes in memory are CDB bytes 2 and 3 as they stand (a ComID, MSB
// first on the wire): the storage driver copies the value's bytes into the
// command, so the model takes them back the same way.
UINT16 SpecificData(const uint8_t *Cdb) { return (UINT16)(Cdb[2] | Cdb[3] << 8); }

}  // namespace

// Tells how many bytes of data the initiator sends along with a command. 0 means either that the
// command carries none or that a 12- or 16-byte write or a security command asks for more than the
// limit; ReadWrite and SecurityOut refuse those requests themselves.
uint32_t DataOutLength(const uint8_t *Cdb) {
  switch (Cdb[0]) {
    case 0x0A:
      // In the 6-byte form a count of 0 stands for 256 blocks, so it yields 131072 bytes.
      return (Cdb[4] == 0 ? 256u : Cdb[4]) * kBlockSize;
    case 0x2A:
      return Be16(Cdb + 7) * kBlockSize;
    case 0xAA:
    case 0x8A: {
      uint64_t Blocks = Cdb[0] == 0xAA ? Be32(Cdb + 6) : Be32(Cdb + 10);
      return Blocks > kMaxTransferBlocks ? 0 : (uint32_t)Blocks * kBlockSize;
    }
    case 0xB5: {
      uint32_t Bytes = 0;
      return SecurityLength(Cdb, &Bytes) ? Bytes : 0;
    }
    default:
      return 0;
  }
}

std::vector<uint8_t> FixedSense(uint8_t Key, uint8_t Asc, uint8_t Ascq) {
  std::vector<uint8_t> Sense(18, 0);
  Sense[0] = 0x70;  // current error, fixed format
  Sense[2] = Key;
  // Counts the bytes after byte 7: 18 - 8 = 10.
  Sense[7] = 10;  // additional sense length
  Sense[12] = Asc;
  Sense[13] = Ascq;
  return Sense;
}

// The match is exact and case-sensitive. *Ssc is written only when a name matches.
bool ParseSscName(const std::string &Name, uint8_t *Ssc) {
  static const struct {
    const char *Name;
    uint8_t Ssc;
  } kNames[] = {{"opal2", sim::kSscOpal2},     {"opalite", sim::kSscOpalite},      {"pyrite1", sim::kSscPyrite1},
                {"pyrite2", sim::kSscPyrite2}, {"enterprise", sim::kSscEnterprise}};
  for (const auto &N : kNames) {
    if (Name == N.Name) {
      *Ssc = N.Ssc;
      return true;
    }
  }
  return false;
}

// Returns null with *Error set on failure; the half-built Lun is destroyed then, which closes the
// image file. The order matters: the model must be initialized before a saved state is restored
// into it, and the power cycle must follow the restore to act on the restored state.
std::unique_ptr<Lun> Lun::Open(const LunOptions &Options, uint32_t Number, std::string *Error) {
  std::unique_ptr<Lun> L(new Lun());
  L->Number_ = Number;
  L->ImagePath_ = Options.ImagePath;
  L->StatePath_ = Options.StatePath.empty() ? Options.ImagePath + ".state" : Options.StatePath;
  L->Serial_ = Options.Serial.empty() ? "DSEC" + std::to_string(1000 + Number) : Options.Serial;
  L->Fd_ = open(Options.ImagePath.c_str(), O_RDWR | O_CLOEXEC);
  struct stat St;
  if (L->Fd_ < 0 || fstat(L->Fd_, &St) != 0) {
    *Error = "cannot open the disk image " + Options.ImagePath + ": " + std::strerror(errno);
    return nullptr;
  }
  // An empty image is refused as well, since the capacity answers compute Blocks_ - 1, which would
  // wrap around at zero.
  if (St.st_size <= 0 || St.st_size % kBlockSize != 0) {
    *Error = "the disk image " + Options.ImagePath + " is not a whole number of 512-byte blocks";
    return nullptr;
  }
  L->Blocks_ = (uint64_t)St.st_size / kBlockSize;

  sim::ModelConfig Config;
  sim::ModelDefaultConfig(&Config);
  Config.Ssc = Options.Ssc;
  Config.MediaId = 0;
  if (!Options.Psid.empty()) {
    if (Options.Psid.size() != sim::kMaxPinLength) {
      *Error = "a PSID is 32 characters";
      return nullptr;
    }
    std::memcpy(Config.Psid, Options.Psid.data(), sim::kMaxPinLength);
    Config.PsidLength = sim::kMaxPinLength;
  }
  L->Model_.reset(new sim::DriveModel);
  sim::ModelInit(L->Model_.get(), &Config);

  // A missing state file means a new drive, which keeps the state ModelInit gave it. Any other
  // failure to open is an error, so an existing but unreadable state is not mistaken for a new
  // drive.
  int StateFd = open(L->StatePath_.c_str(), O_RDONLY | O_CLOEXEC);
  if (StateFd >= 0) {
    // The extra byte makes a file that is too long show up as a length above kStateImageSize,
    // instead of passing as a state of the right size.
    std::vector<uint8_t> Image(sim::kStateImageSize + 1);
    ssize_t Got = read(StateFd, Image.data(), Image.size());
    close(StateFd);
    if (Got < 0 || !sim::RestoreModelState(L->Model_.get(), Image.data(), (uint32_t)Got)) {
      *Error = "the drive state " + L->StatePath_ + " is not a state of this drive";
      return nullptr;
    }
    L->Restored_ = true;
    // Remembers the bytes on disk so that SaveState can tell whether anything changed.
    L->Saved_.assign(Image.begin(), Image.begin() + Got);
  } else if (errno != ENOENT) {
    *Error = "cannot read the drive state " + L->StatePath_ + ": " + std::strerror(errno);
    return nullptr;
  }
  sim::ModelPowerCycle(L->Model_.get());  // the target starts: the drive powers on
  // The count at this point is the baseline: only an erase from here on makes AfterSecurityCommand
  // clear the image.
  L->ErasesSeen_ = L->Model_->Erases;
  // For a new drive Saved_ is empty, so this creates the state file and an unwritable path fails
  // at startup.
  if (!L->SaveState(Error)) return nullptr;
  return L;
}

Lun::~Lun() {
  if (Fd_ >= 0) close(Fd_);
}

// Seals the model's PINs with a fresh random salt, serializes the model and stores the result if
// it differs from Saved_. It takes no lock: the caller must hold Mutex_ or, as in Open, be the
// only user of the object.
bool Lun::SaveState(std::string *Error) {
  uint8_t Salt[sim::kPinSaltSize];
  std::random_device Random;
  for (uint8_t &B : Salt) B = (uint8_t)Random();
  sim::SealModelPins(Model_.get(), Salt);
  std::vector<uint8_t> Image(sim::kStateImageSize);
  if (!sim::SaveModelState(Model_.get(), Image.data())) {
    *Error = "the drive state could not be sealed";
    return false;
  }
  if (Image == Saved_) return true;
  // Written whole to a new file, then renamed over the old one: a crash
  // leaves one or the other, never half of each.
  std::string Temporary = StatePath_ + ".new";
  int Fd = open(Temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  // A short write counts as failure. The fsync has to come before the rename, or a crash could
  // leave the new name in place without its contents.
  bool Ok = Fd >= 0 && write(Fd, Image.data(), Image.size()) == (ssize_t)Image.size() && fsync(Fd) == 0;
  if (Fd >= 0) close(Fd);
  Ok = Ok && rename(Temporary.c_str(), StatePath_.c_str()) == 0;
  if (!Ok) {
    *Error = "cannot write the drive state " + StatePath_ + ": " + std::strerror(errno);
    return false;
  }
  // Updated only after the rename succeeded, so a failed save is not taken for a stored one and
  // the next call tries again.
  Saved_ = Image;
  return true;
}

// Only raises a flag; the model is not touched. The next command that is not exempt in Execute
// reports the unit attention and clears the flag.
void Lun::Reset() {
  std::lock_guard<std::mutex> Lock(Mutex_);
  ResetAttention_ = true;
}

// Makes the next Count matching commands fail with NOT READY. A negative Opcode matches any
// command that Execute does not exempt. With Opcode 0x28 and Count 2, the next two READ(10)
// commands fail while other commands run. Arming again replaces the earlier setting and does not
// add to it.
void Lun::ArmNotReady(int Opcode, uint32_t Count) {
  std::lock_guard<std::mutex> Lock(Mutex_);
  NotReadyOpcode_ = Opcode;
  NotReadyLeft_ = Count;
}

// Works like ArmNotReady, but reports a unit attention; REQUEST SENSE is exempt here too.
void Lun::ArmUnitAttention(int Opcode, uint32_t Count) {
  std::lock_guard<std::mutex> Lock(Mutex_);
  AttentionOpcode_ = Opcode;
  AttentionLeft_ = Count;
}

// Copying and clearing happen under one lock, so no trace text written by a command in between can
// be lost.
std::string Lun::TakeTrace() {
  std::lock_guard<std::mutex> Lock(Mutex_);
  std::string Text(Model_->Trace.Text, Model_->Trace.Length);
  sim::LogClear(&Model_->Trace);
  return Text;
}

uint32_t Lun::ViolationCount() {
  std::lock_guard<std::mutex> Lock(Mutex_);
  return Model_->Violations.Lines;
}

// Drops data already placed in the result, so a failed command answers with sense only. Callers
// use it as "return Fail(...)" to stop at once.
void Lun::Fail(ScsiResult *Result, uint8_t Key, uint8_t Asc, uint8_t Ascq) {
  Result->Status = kStatusCheckCondition;
  Result->DataIn.clear();
  Result->Sense = FixedSense(Key, Asc, Ascq);
}

// Holds the lock for the whole command, so commands from several connections run one at a time.
// The mutex is not recursive: nothing called from here may call Reset, TakeTrace or another method
// that locks. Each pending condition uses up one command, which is not carried out. After a reset
// with one NOT READY armed for any opcode, the first READ gets the unit attention, the second NOT
// READY, and the third runs.
void Lun::Execute(const ScsiCommand &Command, ScsiResult *Result) {
  std::lock_guard<std::mutex> Lock(Mutex_);
  *Result = ScsiResult();
  uint8_t Op = Command.Cdb[0];
  // INQUIRY, REPORT LUNS and REQUEST SENSE pass without using up a pending attention, so it stays
  // for the next ordinary command.
  bool AttentionExempt = Op == 0x12 || Op == 0xA0 || Op == 0x03;
  if (!AttentionExempt && ResetAttention_) {
    ResetAttention_ = false;
    Fail(Result, kSenseUnitAttention, kAscReset, 0x00);  // power on, reset, or bus device reset occurred
    return;
  }
  if (!AttentionExempt && AttentionLeft_ > 0 && (AttentionOpcode_ < 0 || AttentionOpcode_ == Op)) {
    AttentionLeft_--;
    Fail(Result, kSenseUnitAttention, kAscReset, 0x00);
    return;
  }
  if (Op != 0x12 && Op != 0xA0 && NotReadyLeft_ > 0 && (NotReadyOpcode_ < 0 || NotReadyOpcode_ == Op)) {
    NotReadyLeft_--;
    Fail(Result, kSenseNotReady, kAscNotReady, 0x01);  // in process of becoming ready
    return;
  }
  ExecuteLocked(Command, Result);
}

// Requires Mutex_ to be held and Result to be freshly reset. A plain return leaves the command
// successful; a break leads to the invalid opcode sense at the end.
void Lun::ExecuteLocked(const ScsiCommand &Command, ScsiResult *Result) {
  const uint8_t *Cdb = Command.Cdb;
  switch (Cdb[0]) {
    case 0x00:  // TEST UNIT READY
    case 0x1B:  // START STOP UNIT
      return;
    case 0x03:  // REQUEST SENSE: sense goes with each CHECK CONDITION, so nothing is pending
      Result->DataIn = FixedSense(kSenseNoSense, 0, 0);
      PadTo(&Result->DataIn, AllocationLength(Cdb));
      return;
    case 0x12:
      return Inquiry(Cdb, Result);
    case 0x1A:
      return ModeSense(Cdb, false, Result);
    case 0x5A:
      return ModeSense(Cdb, true, Result);
    case 0x25: {  // READ CAPACITY(10)
      Result->DataIn.assign(8, 0);
      uint64_t Last = Blocks_ - 1;
      // Reports the last block's address, not the number of blocks: 2048 blocks give 2047. The
      // field has 32 bits, so a larger disk answers 0xFFFFFFFF, which tells the initiator to use
      // READ CAPACITY(16).
      PutBe32(Result->DataIn.data(), Last > 0xFFFFFFFFull ? 0xFFFFFFFFu : (uint32_t)Last);
      PutBe32(Result->DataIn.data() + 4, kBlockSize);
      return;
    }
    case 0x9E:
      if ((Cdb[1] & 0x1F) != 0x10) break;  // only READ CAPACITY(16) of SERVICE ACTION IN(16)
      Result->DataIn.assign(32, 0);
      PutBe64(Result->DataIn.data(), Blocks_ - 1);
      PutBe32(Result->DataIn.data() + 8, kBlockSize);
      PadTo(&Result->DataIn, AllocationLength(Cdb));
      return;
    case 0x35:  // SYNCHRONIZE CACHE(10) and (16)
    case 0x91:
      if (fdatasync(Fd_) != 0) Fail(Result, kSenseMediumError, 0x0C, 0x00);  // write error
      return;
    case 0x08:
      // The 6-byte form has a 21-bit address: the low five bits of byte 1, then bytes 2 and 3. CDB
      // 08 01 02 03 00 reads 256 blocks from 0x010203.
      return ReadWrite(Command, (uint32_t)(Cdb[1] & 0x1F) << 16 | Be16(Cdb + 2), Cdb[4] == 0 ? 256 : Cdb[4], false,
                       Result);
    case 0x28:
      // Unlike in the 6-byte form, a count of 0 here and in the longer forms means that no blocks
      // are transferred.
      return ReadWrite(Command, Be32(Cdb + 2), Be16(Cdb + 7), false, Result);
    case 0xA8:
      return ReadWrite(Command, Be32(Cdb + 2), Be32(Cdb + 6), false, Result);
    case 0x88:
      return ReadWrite(Command, Be64(Cdb + 2), Be32(Cdb + 10), false, Result);
    case 0x0A:
      return ReadWrite(Command, (uint32_t)(Cdb[1] & 0x1F) << 16 | Be16(Cdb + 2), Cdb[4] == 0 ? 256 : Cdb[4], true,
                       Result);
    case 0x2A:
      return ReadWrite(Command, Be32(Cdb + 2), Be16(Cdb + 7), true, Result);
    case 0xAA:
      return ReadWrite(Command, Be32(Cdb + 2), Be32(Cdb + 6), true, Result);
    case 0x8A:
      return ReadWrite(Command, Be64(Cdb + 2), Be32(Cdb + 10), true, Result);
    case 0xA2:
      return SecurityIn(Cdb, Result);
    case 0xB5:
      return SecurityOut(Command, Result);
    default:
      break;
  }
  Fail(Result, kSenseIllegalRequest, kAscInvalidOpcode, 0x00);
}

void Lun::Inquiry(const uint8_t *Cdb, ScsiResult *Result) {
  std::vector<uint8_t> &D = Result->DataIn;
  bool Evpd = (Cdb[1] & 0x01) != 0;
  if (!Evpd) {
    if (Cdb[2] != 0) return Fail(Result, kSenseIllegalRequest, kAscInvalidField, 0x00);
    D.assign(36, 0);
    D[0] = 0x00;  // direct access block device, connected
    D[2] = 0x06;  // SPC-4
    D[3] = 0x02;  // response data format 2
    // The additional length counts the bytes after byte 4, here 31.
    D[4] = 36 - 5;
    D[7] = 0x02;  // command queueing
    PutText(&D[8], 8, "DRIVESEC");
    PutText(&D[16], 16, "iSCSI SED");
    PutText(&D[32], 4, "1.0");
  } else {
    switch (Cdb[2]) {
      case 0x00:
        // Lists the supported pages, with their number in byte 3. It must be kept in step with the
        // cases below.
        D = {0x00, 0x00, 0x00, 4, 0x00, 0x80, 0x83, 0xB0};
        break;
      case 0x80:
        D = {0x00, 0x80, 0x00, (uint8_t)Serial_.size()};
        D.insert(D.end(), Serial_.begin(), Serial_.end());
        break;
      case 0x83: {
        // An NAA 5 name (locally made from the LUN and its serial) and a
        // T10 vendor identification.
        uint32_t Hash = 2166136261u;
        // A 32-bit FNV-1a hash of the serial alone, so the name stays the same across restarts as
        // long as the serial does. Units with different serials normally get different names; the
        // default serials differ by LUN number.
        for (char C : Serial_) Hash = (Hash ^ (uint8_t)C) * 16777619u;
        D = {0x00, 0x83, 0x00, 0x00, 0x01, 0x03, 0x00, 8, 0x50, 0x00, 0x00, 0x00};
        for (int I = 3; I >= 0; I--) D.push_back((uint8_t)(Hash >> (8 * I)));
        std::string Id = "DRIVESEC" + Serial_;
        D.insert(D.end(), {0x02, 0x01, 0x00, (uint8_t)Id.size()});
        D.insert(D.end(), Id.begin(), Id.end());
        // Filled in last, when the size is known. For the serial DSEC1000 the page has 4 + 12 + 20
        // = 36 bytes, so the field holds 32.
        PutBe16(&D[2], (uint32_t)D.size() - 4);
        break;
      }
      case 0xB0:
        D.assign(64, 0);
        D[1] = 0xB0;
        PutBe16(&D[2], 0x3C);
        PutBe16(&D[6], 1);                    // optimal transfer length granularity
        // Announces the same limit that ReadWrite enforces, so an initiator that honours it is not
        // refused for size.
        PutBe32(&D[8], kMaxTransferBlocks);  // maximum transfer length
        break;
      default:
        return Fail(Result, kSenseIllegalRequest, kAscInvalidField, 0x00);
    }
  }
  // Cutting comes after the length fields are set, so they still give the full size. An INQUIRY
  // for 5 bytes returns the 31 in byte 4, from which the initiator learns to ask for 36.
  PadTo(&D, AllocationLength(Cdb));
}

// Builds the answer as header, optional block descriptor, then pages. For MODE SENSE(6) of page
// 0x3F with the descriptor, that is 4 + 8 + 20 + 12 = 44 bytes.
void Lun::ModeSense(const uint8_t *Cdb, bool Ten, ScsiResult *Result) {
  bool Dbd = (Cdb[1] & 0x08) != 0;
  uint8_t Control = Cdb[2] >> 6;  // 0 current, 1 changeable, 2 default, 3 saved
  uint8_t Page = Cdb[2] & 0x3F;
  uint8_t Subpage = Cdb[3];
  if (Control == 3) return Fail(Result, kSenseIllegalRequest, 0x39, 0x00);  // saving parameters not supported
  // Accepts the caching page, the control page, or 0x3F for both. Subpage 0xFF is allowed only
  // together with 0x3F.
  if (!(Subpage == 0 || (Subpage == 0xFF && Page == 0x3F)) || !(Page == 0x08 || Page == 0x0A || Page == 0x3F)) {
    return Fail(Result, kSenseIllegalRequest, kAscInvalidField, 0x00);
  }
  std::vector<uint8_t> Pages;
  // A request for changeable values gets a mask in which set bits mark what may be changed. Page
  // codes and lengths stay, and the other fields are zero: nothing can be changed.
  bool Changeable = Control == 1;
  if (Page == 0x08 || Page == 0x3F) {  // caching: no write cache to speak of
    std::vector<uint8_t> Caching(20, 0);
    Caching[0] = 0x08;
    Caching[1] = 0x12;
    Pages.insert(Pages.end(), Caching.begin(), Caching.end());
  }
  if (Page == 0x0A || Page == 0x3F) {  // control
    std::vector<uint8_t> ControlPage(12, 0);
    ControlPage[0] = 0x0A;
    ControlPage[1] = 0x0A;
    if (!Changeable) PutBe16(&ControlPage[10], 0xFFFF);  // extended self-test time: none given
    Pages.insert(Pages.end(), ControlPage.begin(), ControlPage.end());
  }
  std::vector<uint8_t> Block;
  if (!Dbd) {
    Block.assign(8, 0);
    if (!Changeable) {
      PutBe32(&Block[0], Blocks_ > 0xFFFFFFFFull ? 0xFFFFFFFFu : (uint32_t)Blocks_);
      PutBe24(&Block[5], kBlockSize);
    }
  }
  std::vector<uint8_t> &D = Result->DataIn;
  size_t Header = Ten ? 8 : 4;
  D.assign(Header, 0);
  D.insert(D.end(), Block.begin(), Block.end());
  D.insert(D.end(), Pages.begin(), Pages.end());
  if (Ten) {
    // The length field does not count itself: total minus 2 here, minus 1 in the 6-byte form,
    // where 44 bytes give 43.
    PutBe16(&D[0], (uint32_t)D.size() - 2);
    PutBe16(&D[6], (uint32_t)Block.size());
  } else {
    D[0] = (uint8_t)(D.size() - 1);
    D[3] = (uint8_t)Block.size();
  }
  PadTo(&D, AllocationLength(Cdb));
}

void Lun::ReadWrite(const ScsiCommand &Command, uint64_t Lba, uint32_t Count, bool Write, ScsiResult *Result) {
  // Compares by subtraction because Lba + Count could wrap around for a huge 64-bit address. With
  // 2048 blocks and Lba 2040, a Count of 8 passes and 9 is refused.
  if (Lba > Blocks_ || Count > Blocks_ - Lba) return Fail(Result, kSenseIllegalRequest, kAscLbaOutOfRange, 0x00);
  if (Count > kMaxTransferBlocks) return Fail(Result, kSenseIllegalRequest, kAscInvalidField, 0x00);
  // The model answers for the whole command, without being given the address, and is asked before
  // the image is touched.
  bool Refused = Write ? sim::ModelWritesRefused(Model_.get()) : sim::ModelReadsRefused(Model_.get());
  if (Refused) return Fail(Result, kSenseDataProtect, kAscAccessDenied, 0x02);  // no access rights
  size_t Bytes = (size_t)Count * kBlockSize;
  off_t Offset = (off_t)(Lba * kBlockSize);
  if (Write) {
    // Without this check the write below would read past the end of the received data.
    if (Command.DataOut.size() < Bytes) return Fail(Result, kSenseIllegalRequest, kAscInvalidField, 0x00);
    if (pwrite(Fd_, Command.DataOut.data(), Bytes, Offset) != (ssize_t)Bytes) {
      return Fail(Result, kSenseMediumError, 0x0C, 0x00);
    }
    return;
  }
  Result->DataIn.resize(Bytes);
  // A short read counts as an error too, and Fail then discards the partly filled buffer.
  if (pread(Fd_, Result->DataIn.data(), Bytes, Offset) != (ssize_t)Bytes) {
    return Fail(Result, kSenseMediumError, 0x11, 0x00);  // unrecovered read error
  }
}

void Lun::SecurityIn(const uint8_t *Cdb, ScsiResult *Result) {
  uint32_t Length = 0;
  if (!SecurityLength(Cdb, &Length)) return Fail(Result, kSenseIllegalRequest, kAscInvalidField, 0x00);
  // The buffer starts zeroed and goes back at the full requested length, whatever Transferred
  // says.
  Result->DataIn.assign(Length, 0);
  UINTN Transferred = 0;
  EFI_STATUS Status = sim::ModelReceive(Model_.get(), Model_->Config.MediaId, 0, Cdb[1], SpecificData(Cdb),
                                        Length, Result->DataIn.data(), &Transferred);
  if (EFI_ERROR(Status)) {
    // Device errors and invalid parameters are blamed on the request (ILLEGAL REQUEST); any other
    // failure is reported as a HARDWARE ERROR.
    Fail(Result, Status == EFI_DEVICE_ERROR || Status == EFI_INVALID_PARAMETER ? kSenseIllegalRequest : 0x4,
         Status == EFI_DEVICE_ERROR || Status == EFI_INVALID_PARAMETER ? kAscInvalidField : kAscInternal, 0x00);
  }
  // Runs after a failed command as well, so anything the model changed before failing is still
  // saved.
  AfterSecurityCommand(Result);
}

void Lun::SecurityOut(const ScsiCommand &Command, ScsiResult *Result) {
  const uint8_t *Cdb = Command.Cdb;
  uint32_t Length = 0;
  // The length is checked against the data received, as the model is told to take Length bytes
  // from that buffer.
  if (!SecurityLength(Cdb, &Length) || Command.DataOut.size() < Length) {
    return Fail(Result, kSenseIllegalRequest, kAscInvalidField, 0x00);
  }
  EFI_STATUS Status = sim::ModelSend(Model_.get(), Model_->Config.MediaId, 0, Cdb[1], SpecificData(Cdb), Length,
                                     Command.DataOut.data());
  if (EFI_ERROR(Status)) {
    Fail(Result, Status == EFI_DEVICE_ERROR || Status == EFI_INVALID_PARAMETER ? kSenseIllegalRequest : 0x4,
         Status == EFI_DEVICE_ERROR || Status == EFI_INVALID_PARAMETER ? kAscInvalidField : kAscInternal, 0x00);
  }
  AfterSecurityCommand(Result);
}

// A revert or a range erase changed the media key: what the image held is
// gone. The lasting state goes to its file before the answer does.
void Lun::AfterSecurityCommand(ScsiResult *Result) {
  if (Model_->Erases != ErasesSeen_) {
    ErasesSeen_ = Model_->Erases;
    // Cutting to zero drops all contents, and growing the file again makes it read as zeros.
    // Setting the unchanged size alone would erase nothing. The size ends up as before, so Blocks_
    // stays valid.
    if (ftruncate(Fd_, 0) != 0 || ftruncate(Fd_, (off_t)(Blocks_ * kBlockSize)) != 0) {
      return Fail(Result, kSenseMediumError, 0x0C, 0x00);
    }
  }
  std::string Error;
  // Sense data cannot carry the message, so the text goes into the trace, where TakeTrace picks it
  // up.
  if (!SaveState(&Error)) {
    sim::LogText(&Model_->Trace, Error.c_str());
    sim::LogEndLine(&Model_->Trace);
    Fail(Result, 0x4, kAscInternal, 0x00);  // HARDWARE ERROR: the state was not kept
  }
}

}  // namespace iscsi
