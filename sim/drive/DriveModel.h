// The simulated TPer: configuration, state and entry points. Written in the
// driver core's freestanding subset (fixed tables, no allocation, no
// standard library) so it also runs inside real firmware; the host wrapper
// is sim/SimDrive.h.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "platform/Uefi.h"
#include "sim/drive/EnterpriseState.h"
#include "sim/drive/ModelUids.h"
#include "sim/drive/TextLog.h"
#include "sim/drive/Tokens.h"

namespace sim {

enum ModelSsc : uint8_t { kSscOpal2, kSscOpalite, kSscPyrite1, kSscPyrite2, kSscOpal1, kSscEnterprise, kSscNone };

// Method status codes.
enum : uint8_t {
  kStSuccess = 0x00,
  kStNotAuthorized = 0x01,
  kStSpBusy = 0x03,
  kStInvalidParameter = 0x0C,
  kStAuthorityLockedOut = 0x12,
  kStFail = 0x3F,
};

// Reset types of LockOnReset.
enum : uint8_t { kResetPowerCycle = 0, kResetHardware = 1, kResetProgrammatic = 3 };

constexpr uint32_t kMaxPinLength = 32;  // C_PIN PIN is bytes_32
constexpr uint32_t kPinSaltSize = 16;
constexpr uint32_t kMaxSessions = 4;
constexpr uint32_t kMaxProtocols = 16;
constexpr uint32_t kMaxExpr = 8;  // BooleanExpr elements
constexpr uint32_t kMaxLockOnReset = 4;
constexpr uint32_t kResponseCapacity = 2048;
constexpr uint32_t kMaxViolationLines = 64;

struct ModelConfig {
  uint8_t Ssc;
  uint8_t AlsoListedSsc;  // a second SSC descriptor in Level 0 only (kSscNone: none); Ssc answers
  uint16_t BaseComId;
  uint16_t NumComIds;
  uint8_t Msid[kMaxPinLength];
  uint32_t MsidLength;
  uint8_t Psid[kMaxPinLength];
  uint32_t PsidLength;
  uint32_t MediaId;
  bool BlockSidFeature;
  bool DataRemovalFeature;
  uint8_t ActiveMechanism;
  uint8_t SupportedMechanisms;
  uint8_t TimeFormatBits;
  uint16_t RemovalTimes[6];
  uint32_t MaxComPacketSize;
  bool ListMaxComPacketSize;
  uint8_t Protocols[kMaxProtocols];
  uint32_t ProtocolCount;
  uint32_t MaxSessions;  // clamped to kMaxSessions
  uint32_t TryLimit;     // 0: no limit
  uint32_t NotReadyPolls;
  uint32_t EraseExtraPolls;
  uint16_t LockingAdminCount;
  uint16_t LockingUserCount;
  uint8_t InitialCPinSidIndicator;
  uint8_t CPinSidRevertBehavior;
  uint32_t LogicalBlockSize;
  bool EmptyTokenPadding;
  bool SingleSessionLeak;
  bool CloseSessionAfterRevert;
  bool NotReadyEmpty;  // "not ready" as an all-zero ComPacket, without OutstandingData
};

// Fills the defaults of an Opal 2 drive (those of sim::DriveConfig).
void ModelDefaultConfig(ModelConfig *Config);

enum ModelSp : uint8_t { kSpAdmin, kSpLocking, kSpEnterpriseLocking };

// Authorities, by slot. Class authorities cannot authenticate.
enum AuthoritySlot : uint8_t {
  kAuthAdminAnybody,
  kAuthAdminAdmins,
  kAuthMakers,
  kAuthSid,
  kAuthPsid,
  kAuthAdminSpAdmin1,
  kAuthLockingAnybody,
  kAuthLockingAdmins,
  kAuthAdmin1,
  kAuthAdmin2,
  kAuthAdmin3,
  kAuthAdmin4,
  kAuthUsers,
  kAuthUser1,
  kAuthUser2,
  kAuthUser3,
  kAuthUser4,
  kAuthUser5,
  kAuthUser6,
  kAuthUser7,
  kAuthUser8,
  kAuthorityCount,
  kAuthNone = 0xFF,
};

struct AuthorityRow {
  bool Enabled;
  uint8_t Pin[kMaxPinLength];
  uint8_t PinLength;
  uint32_t Tries;
  // Sealed: Pin is wiped and only SHA-256(PinSalt || PIN) is kept
  // (sim/drive/PinDigest.h).
  bool PinSealed;
  uint8_t PinSalt[kPinSaltSize];
  uint8_t PinDigest[32];
};

// The Enterprise Locking SP: a BandMaster per band, the EraseMaster.
struct EnterpriseState {
  AuthorityRow BandMaster[kEnterpriseBands];
  AuthorityRow EraseMaster;
  EnterpriseBand Band[kEnterpriseBands];
};

// A BooleanExpr in postfix: authority slots and operators.
struct ExprElement {
  bool IsOperator;
  uint8_t Value;  // slot, or 0 And / 1 Or / 2 Not
};
struct BooleanExpr {
  ExprElement E[kMaxExpr];
  uint8_t Count;
};

struct ModelSession {
  bool Open;
  uint32_t Tsn;
  uint32_t Hsn;
  uint8_t Sp;
  uint8_t Authority;  // slot; the SP's Anybody for an anonymous session
  uint8_t SecondAuthority;  // a second one authenticated in the session, kAuthNone
  bool Write;
};

enum LieHeader : uint8_t { kLieNone, kLieComPacket, kLiePacket, kLieSubPacket };
enum TransportWhich : uint8_t { kTransportAny, kTransportReceive, kTransportSend };

struct DriveModel {
  ModelConfig Config;

  // Admin SP and Locking SP state.
  AuthorityRow Authorities[kAuthorityCount];
  uint8_t LockingLifeCycle;  // 8 Manufactured-Inactive, 9 Manufactured
  bool ProgrammaticResetEnable;
  uint8_t ActiveMechanism;
  bool ReadLockEnabled, WriteLockEnabled, ReadLocked, WriteLocked;
  uint8_t LockOnReset[kMaxLockOnReset];
  uint8_t LockOnResetCount;
  BooleanExpr AceRdLocked, AceWrLocked;
  bool SidBlocked;
  bool BlockClearsOnHardwareReset;  // Clear Events bit 0 of the last Block SID
  EnterpriseState Ent;  // the Enterprise personality's Locking SP

  ModelSession Sessions[kMaxSessions];
  uint32_t NextTsn;
  bool LeakedSession;  // quirk: a session not ended blocks the SP until power cycle

  // The response waiting for IF-RECV on the session ComID.
  uint8_t Response[kResponseCapacity];
  uint32_t ResponseLength;  // 0: nothing waiting
  uint16_t ResponseComId;
  uint16_t RequestComId;  // of the ComPacket being handled: answers go back there
  uint32_t NotReadyLeft;
  bool ReceiveFailedWhileWaiting;  // a failed IF-RECV left the answer uncollected
  // The session the TPer ended last, and whether the answer that says so
  // reached the host: until it has, a host packet for it is no fault.
  uint32_t EndedTsn, EndedHsn;
  bool EndNoticeDelivered;

  // Counters.
  uint64_t Receives, Sends;
  uint64_t LastTimeout;
  uint8_t LastProtocol;
  uint16_t LastSpecific;
  uint32_t Methods;  // calls received over the drive's life
  uint32_t Erases;
  uint32_t TperResets;
  uint8_t LastSent[kResponseCapacity];
  uint32_t LastSentLength;

  // Fault injection (0: disarmed). Method targets are absolute call numbers.
  uint32_t ForceStatusAt;
  uint8_t ForcedStatus;
  uint32_t CloseSessionAt;
  uint64_t FailTransportAt;  // absolute count of the transport calls named by FailWhich
  uint8_t FailWhich;
  EFI_STATUS FailStatus;
  uint32_t TruncateTo;  // 0: off
  bool TruncateArmed;
  uint8_t LieWhere;
  uint32_t LieValue;

  TokenList Tokens;  // of the call being handled

  TextLog Trace;
  TextLog Violations;
  char TraceText[kTraceCapacity];
  char ViolationText[kViolationCapacity];
};

// Factory state from the configuration.
void ModelInit(DriveModel *M, const ModelConfig *Config);

// IF-RECV and IF-SEND, with the arguments of the storage security command
// protocol.
EFI_STATUS ModelReceive(DriveModel *M, UINT32 MediaId, UINT64 Timeout, UINT8 ProtocolId, UINT16 SpecificData,
                        UINTN BufferSize, VOID *Buffer, UINTN *TransferSize);
EFI_STATUS ModelSend(DriveModel *M, UINT32 MediaId, UINT64 Timeout, UINT8 ProtocolId, UINT16 SpecificData,
                     UINTN BufferSize, const VOID *Buffer);

void ModelPowerCycle(DriveModel *M);
void ModelHardwareReset(DriveModel *M);

// Whether the global range refuses user data reads or writes now: a lock
// column counts only while its lock is enabled. Every simulated disk asks
// here.
bool ModelReadsRefused(const DriveModel *M);
bool ModelWritesRefused(const DriveModel *M);

// Helpers shared by the model's files.
void Violation(DriveModel *M, const char *What);
void ViolationAt(DriveModel *M, const char *What, const char *Detail, uint64_t Value);
uint32_t OpenSessionCount(const DriveModel *M);
void AbortAllSessions(DriveModel *M);
void ApplyLockOnReset(DriveModel *M, uint8_t ResetType);
void RevertLockingSpState(DriveModel *M);    // Manufactured-Inactive
void ActivateLockingSpState(DriveModel *M);  // Manufactured, Admin1 gets the SID's PIN
void FactoryAdminSp(DriveModel *M);
bool LockingSpHasGeometry(uint8_t Ssc);
bool SscIsPyrite(uint8_t Ssc);
bool SscSupportsKeepGlobalRangeKey(uint8_t Ssc);

// The Enterprise personality: its Locking SP at manufacture, the locks its
// bands take on a reset, and whether the global range is locked.
void EnterpriseFactoryLockingSp(DriveModel *M);
void EnterpriseApplyLockOnReset(DriveModel *M, uint8_t ResetType);
bool EnterpriseRangeLocked(const DriveModel *M, uint32_t Band);

// Level 0 discovery and the supported-protocol list, into Out (Capacity
// bytes); returns the bytes written.
uint32_t BuildLevel0(const DriveModel *M, uint8_t *Out, uint32_t Capacity);
uint32_t BuildProtocolList(const DriveModel *M, uint8_t *Out, uint32_t Capacity);

// Reset-type commands of protocol 2.
EFI_STATUS TperResetCommand(DriveModel *M, const uint8_t *Payload, UINTN Size);
EFI_STATUS BlockSidCommand(DriveModel *M, const uint8_t *Payload, UINTN Size);

// Slots and UIDs.
const ModelUid &AuthorityUid(uint8_t Slot);
const ModelUid &CPinUid(uint8_t Slot);  // Smuid-like zero UID when the slot has no C_PIN
uint8_t AuthoritySp(uint8_t Slot);
bool AuthorityIsClass(uint8_t Slot);
bool AuthorityHasPin(uint8_t Slot);
uint8_t FindAuthority(uint8_t Sp, const uint8_t *Uid);  // kAuthNone when unknown
uint8_t FindCPin(uint8_t Sp, const uint8_t *Uid);       // slot owning the C_PIN row, kAuthNone
const char *AuthorityName(uint8_t Slot);
// A readable name for a UID in the given SP, or null.
const char *UidName(uint8_t Sp, const uint8_t *Uid);
void LogUid(TextLog *Log, uint8_t Sp, const uint8_t *Uid);

}  // namespace sim
