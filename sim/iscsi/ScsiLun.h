// One logical unit of the iSCSI target: a self-encrypting disk made of the
// freestanding drive model and a disk image file. SECURITY PROTOCOL IN and
// OUT go to the model; reads and writes of the image are refused with DATA
// PROTECT while the model has the range locked. The model's lasting state
// lives in a file beside the image (PINs sealed, never in the clear), so
// the disk comes back locked when the target starts again: a power cycle.
#pragma once

#include <stdint.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "sim/drive/DriveModel.h"

namespace iscsi {

// SCSI status and sense keys.
enum : uint8_t { kStatusGood = 0x00, kStatusCheckCondition = 0x02 };
enum : uint8_t {
  kSenseNoSense = 0x0,
  kSenseNotReady = 0x2,
  kSenseMediumError = 0x3,
  kSenseIllegalRequest = 0x5,
  kSenseUnitAttention = 0x6,
  kSenseDataProtect = 0x7,
};

constexpr uint32_t kBlockSize = 512;

struct ScsiCommand {
  uint8_t Cdb[16] = {};
  uint32_t ExpectedLength = 0;  // of the iSCSI command
  std::vector<uint8_t> DataOut;
};

struct ScsiResult {
  uint8_t Status = kStatusGood;
  std::vector<uint8_t> DataIn;
  std::vector<uint8_t> Sense;  // fixed format, for CHECK CONDITION
};

// How many bytes of data-out a CDB carries (0 for a command without), as
// the target's own reading of it; the iSCSI layer takes the smaller of this
// and the initiator's expected length.
uint32_t DataOutLength(const uint8_t *Cdb);

// The fixed-format sense bytes of a condition.
std::vector<uint8_t> FixedSense(uint8_t Key, uint8_t Asc, uint8_t Ascq);

struct LunOptions {
  std::string ImagePath;
  std::string StatePath;  // empty: the image path with ".state" appended
  uint8_t Ssc = sim::kSscOpal2;
  std::string Psid;       // 32 characters; empty: the model's default
  std::string Serial;     // VPD 0x80; empty: derived from the LUN number
};

// Parses an SSC name: opal2, opalite, pyrite1, pyrite2, enterprise.
bool ParseSscName(const std::string &Name, uint8_t *Ssc);

class Lun {
 public:
  // Opens the image (its size a multiple of 512 bytes) and the state file:
  // factory state when there is none, else the saved state after a power
  // cycle. Null with *Error set when either cannot be used.
  static std::unique_ptr<Lun> Open(const LunOptions &Options, uint32_t Number, std::string *Error);
  ~Lun();

  void Execute(const ScsiCommand &Command, ScsiResult *Result);

  // A LUN or target reset: the next command sees UNIT ATTENTION.
  void Reset();
  // Injected conditions: the next Count commands of Opcode (-1: any) answer
  // NOT READY, or UNIT ATTENTION (not INQUIRY, REPORT LUNS, REQUEST SENSE).
  void ArmNotReady(int Opcode, uint32_t Count);
  void ArmUnitAttention(int Opcode, uint32_t Count);

  // Lines the model wrote since the last call: its decoded trace and any
  // protocol violation the initiator committed.
  std::string TakeTrace();
  uint32_t ViolationCount();

  uint64_t Blocks() const { return Blocks_; }
  bool Restored() const { return Restored_; }
  const sim::DriveModel &Model() const { return *Model_; }

 private:
  Lun() = default;
  bool SaveState(std::string *Error);
  void ExecuteLocked(const ScsiCommand &Command, ScsiResult *Result);
  void Fail(ScsiResult *Result, uint8_t Key, uint8_t Asc, uint8_t Ascq);
  void Inquiry(const uint8_t *Cdb, ScsiResult *Result);
  void ModeSense(const uint8_t *Cdb, bool Ten, ScsiResult *Result);
  void ReadWrite(const ScsiCommand &Command, uint64_t Lba, uint32_t Count, bool Write, ScsiResult *Result);
  void SecurityIn(const uint8_t *Cdb, ScsiResult *Result);
  void SecurityOut(const ScsiCommand &Command, ScsiResult *Result);
  void AfterSecurityCommand(ScsiResult *Result);

  std::mutex Mutex_;
  std::unique_ptr<sim::DriveModel> Model_;
  std::string ImagePath_, StatePath_, Serial_;
  uint32_t Number_ = 0;
  int Fd_ = -1;
  uint64_t Blocks_ = 0;
  bool Restored_ = false;
  std::vector<uint8_t> Saved_;
  uint32_t ErasesSeen_ = 0;
  std::vector<uint8_t> LastSense_;
  bool ResetAttention_ = false;
  int NotReadyOpcode_ = -1, AttentionOpcode_ = -1;
  uint32_t NotReadyLeft_ = 0, AttentionLeft_ = 0;
};

}  // namespace iscsi
