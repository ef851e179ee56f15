// What the platform's SMM handler is told so that it can unlock the drives
// again on resume from S3: the message layouts, the drive record sender and
// the EndOfDxe notification. Every message is an EFI_SMM_COMMUNICATE_HEADER
// followed by its body, little-endian, built at the start of
// gDriver.SmmCommBuffer.
#pragma once

#include "platform/SmmCommunication.h"
#include "platform/Uefi.h"
#include "records/Credential.h"
#include "records/DriveSecurityProtocol.h"
#include "records/DriverState.h"

constexpr UINTN kSmmHeaderSize = 24;  // HeaderGuid, MessageLength
static_assert(kSmmHeaderSize == offsetof(EFI_SMM_COMMUNICATE_HEADER, Data), "SMM header layout");

// SendSmmDriveRecord modes.
constexpr UINT32 kSmmRecordModeCredential = 1;   // after a successful Unlock
constexpr UINT32 kSmmRecordModeDescription = 3;  // at attach, no credential

constexpr UINTN kSmmPasswordSlotSize = 32;
constexpr UINT16 kSmmRecordFlagsMask = DRIVE_PASSWORD_ADMIN | DRIVE_PASSWORD_SMM_FLAG;

// Body of the drive record message (HeaderGuid gSmmDriveRecordGuid). Fields
// not named are zero. The two address fields hold the addresses of the
// password slots inside the communication buffer itself.
struct SmmDriveRecord {
  UINT8 Signature[4];  // "$OPL"
  UINT32 Reserved0;
  UINT64 UserPasswordAddress;
  UINT64 AdminPasswordAddress;
  UINT8 Reserved1[6];
  UINT16 Flags;
  UINT16 Reserved2;
  UINT16 Port;                // kind 1 only
  UINT16 PortMultiplierPort;  // kind 1 only
  UINT16 Reserved3;
  UINT64 DeviceHandle;  // kinds 1 and 2
  UINT8 Bus;
  UINT8 Device;
  UINT8 Function;
  UINT8 Reserved4;
  UINT32 Kind;
  UINT8 LongTimeout;  // kind 3 only
  UINT8 Reserved5[31];
  UINT8 DeviceBlock[kDeviceBlockSize];  // kind 3 only
  UINT32 Reserved6;
  UINT8 AdminPassword[kSmmPasswordSlotSize];
  UINT8 UserPassword[kSmmPasswordSlotSize];
};
static_assert(sizeof(SmmDriveRecord) == 216, "SmmDriveRecord layout");
static_assert(offsetof(SmmDriveRecord, Signature) == 0, "SmmDriveRecord layout");
static_assert(offsetof(SmmDriveRecord, Reserved0) == 4, "SmmDriveRecord layout");
static_assert(offsetof(SmmDriveRecord, UserPasswordAddress) == 8, "SmmDriveRecord layout");
static_assert(offsetof(SmmDriveRecord, AdminPasswordAddress) == 16, "SmmDriveRecord layout");
static_assert(offsetof(SmmDriveRecord, Reserved1) == 24, "SmmDriveRecord layout");
static_assert(offsetof(SmmDriveRecord, Flags) == 30, "SmmDriveRecord layout");
static_assert(offsetof(SmmDriveRecord, Reserved2) == 32, "SmmDriveRecord layout");
static_assert(offsetof(SmmDriveRecord, Port) == 34, "SmmDriveRecord layout");
static_assert(offsetof(SmmDriveRecord, PortMultiplierPort) == 36, "SmmDriveRecord layout");
static_assert(offsetof(SmmDriveRecord, Reserved3) == 38, "SmmDriveRecord layout");
static_assert(offsetof(SmmDriveRecord, DeviceHandle) == 40, "SmmDriveRecord layout");
static_assert(offsetof(SmmDriveRecord, Bus) == 48, "SmmDriveRecord layout");
static_assert(offsetof(SmmDriveRecord, Device) == 49, "SmmDriveRecord layout");
static_assert(offsetof(SmmDriveRecord, Function) == 50, "SmmDriveRecord layout");
static_assert(offsetof(SmmDriveRecord, Reserved4) == 51, "SmmDriveRecord layout");
static_assert(offsetof(SmmDriveRecord, Kind) == 52, "SmmDriveRecord layout");
static_assert(offsetof(SmmDriveRecord, LongTimeout) == 56, "SmmDriveRecord layout");
static_assert(offsetof(SmmDriveRecord, Reserved5) == 57, "SmmDriveRecord layout");
static_assert(offsetof(SmmDriveRecord, DeviceBlock) == 88, "SmmDriveRecord layout");
static_assert(offsetof(SmmDriveRecord, Reserved6) == 148, "SmmDriveRecord layout");
static_assert(offsetof(SmmDriveRecord, AdminPassword) == 152, "SmmDriveRecord layout");
static_assert(offsetof(SmmDriveRecord, UserPassword) == 184, "SmmDriveRecord layout");

// Communication-buffer offsets of the two password slots.
constexpr UINTN kSmmAdminPasswordSlotOffset = kSmmHeaderSize + offsetof(SmmDriveRecord, AdminPassword);
constexpr UINTN kSmmUserPasswordSlotOffset = kSmmHeaderSize + offsetof(SmmDriveRecord, UserPassword);
static_assert(kSmmAdminPasswordSlotOffset == 176 && kSmmUserPasswordSlotOffset == 208, "slot offsets");

constexpr UINTN kSmmDriveRecordCommSize = kSmmHeaderSize + sizeof(SmmDriveRecord);  // 240
// After a send, CommSize (as the handler left it) plus this much is cleared.
constexpr UINTN kSmmClearMargin = 64;

// Body of the reserved-buffer message (gSmmReservedBufferMessageGuid).
struct SmmReservedBufferMessage {
  UINT64 Address;  // 0 when the reserved buffer could not be allocated
};
static_assert(sizeof(SmmReservedBufferMessage) == 8, "reserved buffer message layout");

// Body of the ReadyToBoot notice (gSmmReadyToBootNoticeGuid): eight zero bytes.
struct SmmReadyToBootNotice {
  UINT8 Zero[8];
};
static_assert(sizeof(SmmReadyToBootNotice) == 8, "ReadyToBoot notice layout");

// Body of the unregister command (gSmmDriveRecordGuid) and of its follow-up
// (gSmmUnregisterGuid): "SMIUNREG", no terminator.
struct SmmUnregisterMessage {
  UINT8 Command[8];
};
static_assert(sizeof(SmmUnregisterMessage) == 8, "unregister message layout");
extern const UINT8 kSmmUnregisterCommand[8];

// CommSize of every message with an 8-byte body.
constexpr UINTN kSmmShortMessageCommSize = kSmmHeaderSize + 8;  // 32

// Sends the drive record for a DriveSecurityProtocol instance: mode 3 is the
// description (Flags 0, no password), mode 1 the credential of a successful
// Unlock (Flags AND 0x0101; Password's bytes are copied, at most 32). The record is cleared from the buffer on every return path.
// EFI_NOT_READY when there is no communication buffer (nothing is sent);
// EFI_NOT_FOUND for another mode or a record without PCI I/O;
// EFI_UNSUPPORTED for an invalid kind; EFI_INVALID_PARAMETER for mode 1
// without a password; else the status of locating the protocol or of
// Communicate.
[[nodiscard]] EFI_STATUS SendSmmDriveRecord(DriveSecurityProtocol *Instance, UINT16 Flags, const Credential &Password,
                                            UINT32 Mode);

// The cached EFI_SMM_COMMUNICATION_PROTOCOL, located on first use. A failure
// leaves the cache empty and returns LocateProtocol's status. Communication
// may be null when only the status is wanted.
[[nodiscard]] EFI_STATUS GetSmmCommunication(EFI_SMM_COMMUNICATION_PROTOCOL **Communication);

// Writes HeaderGuid and MessageLength at the start of the communication
// buffer after zeroing its first CommSize bytes; the caller writes the body.
// Requires gDriver.SmmCommBuffer.
void BeginSmmMessage(const EFI_GUID *HeaderGuid, UINT64 MessageLength, UINTN CommSize);
// Communicate on the cached protocol with the communication buffer.
[[nodiscard]] EFI_STATUS SmmCommunicate(UINTN *CommSize);
// Sends what the communication buffer holds: locates the protocol
// (GetSmmCommunication) and calls Communicate. Returns the failure of
// either; CommSize is what Communicate left.
[[nodiscard]] EFI_STATUS SendSmmBuffer(UINTN *CommSize);
// Every message but the drive record: HeaderGuid, then BodyLength bytes of
// Body (zeros for no Body), sent with CommSize header plus body; CommSize
// returns what Communicate left. Requires gDriver.SmmCommBuffer.
[[nodiscard]] EFI_STATUS SendSmmMessage(const EFI_GUID *HeaderGuid, const VOID *Body, UINTN BodyLength,
                                        UINTN *CommSize);

// EndOfDxe: sends the reserved buffer's address; closes Event only after a
// successful send.
VOID EFIAPI EndOfDxeNotify(EFI_EVENT Event, VOID *Context);
