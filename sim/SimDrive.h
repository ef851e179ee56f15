// A simulated TCG self-encrypting drive for host tests: a strict TPer model
// (Opal 2, Opalite, Pyrite 1 and 2) behind an
// EFI_STORAGE_SECURITY_COMMAND_PROTOCOL. It enforces the protocol instead of
// echoing what the driver expects: every header and token it receives is
// checked, each deviation is recorded in Violations(), and methods are
// answered with the status a conforming drive gives.
//
// The model itself (sim/drive/) is freestanding so it also runs inside real
// firmware; this wrapper adds configuration, inspection, fault injection and
// the decoded trace for host tests.
//
// The Enterprise personality answers in the Enterprise SSC's own forms:
// Get 00 00 00 06 00 00 00 06, Set ...07 and Authenticate ...0C; columns and
// the optional parameters of StartSession, Get and Authenticate named by
// text; a Get result one list deeper; Set as an empty Where and one row of
// values. Its Locking SP 00 00 02 05 00 01 00 01 is never inactive and holds
// BandMaster0..3 and the EraseMaster, all enabled with the MSID as PIN, and
// Locking_GlobalRange and Band1..3 (empty). Authenticate with a wrong or
// disabled credential answers SUCCESS with the result FALSE (0), counting a
// try; at the try limit it answers AUTHORITY_LOCKED_OUT. RevertSP on the
// Admin SP by the PSID brings the whole TPer back to manufacture. The other
// SSCs' method UIDs, numbered names and a numbered Set are violations.
//
// How it answers, where a test may care:
// - A refused StartSession is answered SMUID.SyncSession with an empty
//   parameter list and the status (NOT_AUTHORIZED for a wrong PIN, a
//   disabled or class authority; AUTHORITY_LOCKED_OUT at the try limit or for
//   a blocked SID; SP_BUSY when the sessions are in use; INVALID_PARAMETER
//   for a malformed call, an unknown SP or authority, an inactive Locking SP).
// - A refused SP method is answered F0 F1 F9 F0 status 00 00 F1: missing
//   rights NOT_AUTHORIZED, unknown objects, columns or bad values
//   INVALID_PARAMETER; Get leaves out the columns the authority may not read.
// - Revert on the Admin SP (SID or PSID) and RevertSP (an Admin) are answered
//   SUCCESS and the TPer then ends the session. User data is erased (counted)
//   when the Locking SP was active, unless RevertSP kept the global range key
//   (Opal 2, Pyrite 2; FAIL while the global range is locked); Pyrite 1 never
//   erases.
// - Malformed ComPackets are dropped (no answer waits); a malformed call in a
//   session aborts it with the TPer's CloseSession. Both are violations.
// - TPer Reset while ProgrammaticResetEnable is False is refused with
//   EFI_DEVICE_ERROR; a wrong MediaId gives EFI_MEDIA_CHANGED.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/StorageSecurityCommand.h"

namespace sim {

// Security subsystem class the drive reports and answers as. Opal1 and None
// exist for refusal tests: Level 0 then carries only that descriptor, or
// none, and there is no Locking SP to open.
// Why a saved state image is not taken back (sim/drive/StateImage.h).
enum class StateImageProblem : uint8_t;

enum class Ssc { Opal2, Opalite, Pyrite1, Pyrite2, Opal1, Enterprise, None };

// Admins is the Locking SP's class authority (the default ACE of the lock
// columns); Admin1 is the Locking SP's Admin1. BandMaster0 (of the global
// range), BandMaster1 (of Band1) and EraseMaster are the Enterprise Locking
// SP's.
enum class Authority { Anybody, Sid, Psid, Admin1, User1, User2, Admins, BandMaster0, BandMaster1, EraseMaster };

// One band of the Enterprise Locking SP (0: Locking_GlobalRange).
struct BandState {
  uint64_t rangeStart = 0, rangeLength = 0;
  bool readLockEnabled = false, writeLockEnabled = false, readLocked = false, writeLocked = false;
  std::vector<uint8_t> lockOnReset;
};

// The two ACEs that guard the global range's lock columns.
enum class LockAce { ReadLocked, WriteLocked };

// Which header of the next response a length lie is written into.
enum class Header { ComPacket, Packet, SubPacket };

// Which transport calls a transport fault counts.
enum class TransportCall { Any, Receive, Send };

struct DriveConfig {
  Ssc ssc = Ssc::Opal2;
  Ssc alsoListedSsc = Ssc::None;  // a second SSC descriptor Level 0 lists beside ssc's (in feature-code order)
  uint16_t baseComId = 0x07FE;
  uint16_t numComIds = 1;
  std::string msid = "MSIDMSIDMSIDMSIDMSIDMSIDMSIDMSID";  // 32 bytes
  std::string psid = "PSID0123456789ABCDEF0123456789AB";
  uint32_t mediaId = 0;  // ReceiveData/SendData must pass this
  bool blockSidFeature = true;
  bool dataRemovalFeature = true;
  uint8_t activeMechanism = 1;  // DataRemovalMechanism ActiveDataRemovalMechanism
  uint8_t supportedMechanisms = 0x03;
  uint8_t timeFormatBits = 0;                     // bit n: mechanism n counts in 2-minute units
  uint16_t removalTimes[6] = {0, 5, 0, 0, 0, 0};  // Data Removal Time per mechanism
  uint32_t maxComPacketSize = 2048;
  bool listMaxComPacketSize = true;  // MaxComPacketSize among the TPer properties
  std::vector<uint8_t> supportedProtocols = {0x00, 0x01, 0x02};
  uint32_t maxSessions = 1;      // sessions open at once
  uint32_t tryLimit = 5;         // wrong PINs before AUTHORITY_LOCKED_OUT (0: no limit)
  uint32_t notReadyPolls = 0;    // receives answered "not ready" before each response
  uint32_t eraseExtraPolls = 0;  // extra not-ready receives after an erasing revert
  // Opal 2 descriptor fields.
  uint16_t lockingAdminCount = 4;
  uint16_t lockingUserCount = 8;
  uint8_t initialCPinSidIndicator = 0x00;  // 0x00: C_PIN_SID starts as the MSID
  uint8_t cPinSidRevertBehavior = 0x00;    // 0x00: C_PIN_SID returns to the MSID on revert
  uint32_t logicalBlockSize = 512;         // Geometry descriptor
  // Field quirks.
  bool emptyTokenPadding = false;        // 0xFF tokens after the status list
  bool singleSessionLeak = false;        // one session at a time, and a session left open survives TPer and
                                         // hardware resets: StartSession gets SP_BUSY until PowerCycle
  bool closeSessionAfterRevert = false;  // answer Revert/RevertSP with a CloseSession instead of the result
  bool notReadyEmpty = false;            // answer "not ready" with an all-zero ComPacket (OutstandingData 0)
};

struct DriveModel;  // sim/drive/DriveModel.h

class SimDrive {
 public:
  explicit SimDrive(const DriveConfig &config = {});
  ~SimDrive();
  SimDrive(const SimDrive &) = delete;
  SimDrive &operator=(const SimDrive &) = delete;

  // The drive's own interface instance.
  EFI_STORAGE_SECURITY_COMMAND_PROTOCOL *Protocol();
  // Fills an interface embedded elsewhere (a device record, say); calls
  // through it reach this drive until the drive is destroyed.
  void BindInterface(EFI_STORAGE_SECURITY_COMMAND_PROTOCOL *p);

  // Resets. PowerCycle aborts sessions, relocks ranges whose LockOnReset
  // holds PowerCycle, and clears Block SID and try counts. HardwareReset
  // aborts sessions, relocks ranges whose LockOnReset holds HardwareReset (1)
  // and lifts a Block SID whose Clear Events asked for it.
  void PowerCycle();
  void HardwareReset();

  const DriveConfig &Config() const;

  // Inspection of the global range (on an Enterprise drive, its
  // Locking_GlobalRange).
  bool ReadLocked() const;
  bool WriteLocked() const;
  bool ReadLockEnabled() const;
  bool WriteLockEnabled() const;
  // Whether user data reads or writes are refused now (the drive model's rule).
  bool ReadsRefused() const;
  bool WritesRefused() const;
  std::vector<uint8_t> LockOnReset() const;  // reset types: 0 PowerCycle, 3 Programmatic
  BandState Band(size_t n) const;            // Enterprise: 0 the global range, 1..3 Band1..Band3

  std::vector<uint8_t> Pin(Authority a) const;  // C_PIN bytes exactly as stored (Admins: empty)
  bool AuthorityEnabled(Authority a) const;
  uint32_t Tries(Authority a) const;           // failed authentications since the last reset
  uint8_t LockingSpLifeCycle() const;          // 8 Manufactured-Inactive, 9 Manufactured
  bool ProgrammaticResetEnabled() const;
  bool SidBlocked() const;
  // The authorities named in the ACE's BooleanExpr (the default: Admins),
  // and the whole expression in postfix, e.g. "User1 User2 OR".
  std::vector<Authority> AceAuthorities(LockAce ace) const;
  std::string AceExpression(LockAce ace) const;
  uint8_t ActiveDataRemovalMechanism() const;

  size_t OpenSessionCount() const;
  uint32_t EraseCount() const;        // user data erased by Revert / RevertSP
  uint32_t MethodCount() const;       // method calls received over the drive's life
  uint32_t TperResetCount() const;    // TPer resets that acted
  uint64_t ReceiveCount() const;      // ReceiveData calls
  uint64_t SendCount() const;         // SendData calls
  uint64_t LastTimeout() const;       // of the last ReceiveData/SendData
  uint8_t LastProtocolId() const;     // of the last ReceiveData/SendData
  uint16_t LastSpecificData() const;  // as passed (ComID with its bytes exchanged)
  std::vector<uint8_t> LastSent() const;  // payload of the last SendData

  // Protocol violations, one line each; empty after a clean conversation.
  const std::vector<std::string> &Violations() const;
  void ClearViolations();
  // The decoded conversation: methods and objects by name, parameters,
  // status. Credentials appear only as their length.
  std::string Trace() const;

  // State set-up for tests that start from a provisioned drive.
  void SetPin(Authority a, const std::vector<uint8_t> &pin);
  void SetAuthorityEnabled(Authority a, bool enabled);
  void ActivateLockingSp();  // as Activate by the SID does
  void SetBandRange(size_t n, uint64_t start, uint64_t length);  // Enterprise Band1..3, as their BandMaster does

  // What the drive keeps across power cycles (sim/drive/StateImage.h): the
  // PINs are sealed with the salt first, so the image holds digests only.
  std::vector<uint8_t> SealAndSaveState(const std::vector<uint8_t> &salt);
  // Takes a saved image back; false, and the drive unchanged, when it does not fit.
  bool RestoreState(const std::vector<uint8_t> &image);
  // The same, saying why an image is not taken (sim/drive/StateImage.h).
  StateImageProblem RestoreStateChecked(const std::vector<uint8_t> &image);

  // Fault injection. Method calls are counted from now, 1 = the next one;
  // every call the drive receives counts (Properties, StartSession and SP
  // methods; End of Session does not). 0 disarms.
  void ForceStatusOnMethod(uint32_t n, uint8_t status);  // answered with status, not executed
  void CloseSessionOnMethod(uint32_t n);                 // answered with a TPer CloseSession, session aborted
  // The nth transport call from now (1 = the next) returns status without
  // reaching the drive. 0 disarms.
  void FailTransportCall(uint64_t n, EFI_STATUS status, TransportCall which = TransportCall::Any);
  // The next ComPacket response is cut to this many bytes (transfer size too).
  void TruncateNextResponse(size_t bytes);
  // The next ComPacket response carries this value in the chosen header's
  // Length field; the data stays as it is.
  void LieInNextResponseLength(Header header, uint32_t length);

 private:
  struct Storage;
  std::unique_ptr<Storage> storage_;
  DriveConfig config_;
  mutable std::vector<std::string> violations_;
};

}  // namespace sim
