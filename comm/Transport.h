// IF-SEND / IF-RECV through the drive's storage security command protocol:
// time-outs, ComID hand-over, response polling and method status mapping.
#pragma once

#include "platform/Uefi.h"
#include "records/DeviceRecords.h"
#include "records/SessionRecords.h"
#include "records/Uids.h"

struct DriveContext;

// Time-outs in units of 100 ns.
constexpr UINT64 kDriveTimeout = 160000000;  // 16 s
constexpr UINT64 kShortTimeout = 10000000;   // 1 s

constexpr UINT8 kSecurityProtocolInfo = 0;
constexpr UINT8 kSecurityProtocolTcg = 1;
constexpr UINT8 kSecurityProtocolTcgReset = 2;

constexpr UINT32 kPollIntervalTicks = 357954;  // 100 ms of the PM timer
constexpr UINT32 kDefaultPollBudget = 10;

// TCG method status codes.
constexpr UINT8 kTcgStatusSuccess = 0x00;
constexpr UINT8 kTcgStatusNotAuthorized = 0x01;
constexpr UINT8 kTcgStatusAuthorityLockedOut = 0x12;

// The platform takes a ComID with its two bytes exchanged.
constexpr UINT16 SwapComId(UINT16 ComId) { return (UINT16)((ComId << 8) | (ComId >> 8)); }

// One SendData call; ComIdValue is already byte-exchanged.
[[nodiscard]] EFI_STATUS SendComPacket(const DriveContext *Context, UINT8 ProtocolId, UINT16 ComIdValue,
                                       VOID *Buffer, UINT64 Size);
// Polls ReceiveData until the response is complete or the budget is spent,
// then maps its method status. Clears TperSessionNumber when the drive closed
// the session.
[[nodiscard]] EFI_STATUS ReceiveComPacket(const DriveContext *Context, UINT8 *ComBuffer, UINT64 BufferSize,
                                          SessionState *Session);
// The SubPacket payload of a received ComPacket, when the SubPacket Length
// stays inside the buffer.
BOOLEAN LocatePayload(const UINT8 *Buffer, UINTN BufferSize, const UINT8 **Payload, UINT32 *Length);
// True when the payload is a call of Method on Invoker (F8, A8 invoker,
// A8 method; the F8 and A8 bytes are not compared).
BOOLEAN PayloadIsCall(const UINT8 *Payload, UINT32 Length, const TcgUid &Invoker, const TcgUid &Method);
// Index of the last payload byte before any trailing Empty tokens: where a
// status list ends. Length is at least 1.
UINT32 StatusListEnd(const UINT8 *Payload, UINT32 Length);
// EFI_SUCCESS when the response is a CloseSession from the session manager.
[[nodiscard]] EFI_STATUS IsTperCloseSession(const UINT8 *Buffer, UINTN BufferSize);
// EFI_SUCCESS for a status list of 0 (or an End-of-Session answer); writes
// Status only when a status list was found.
[[nodiscard]] EFI_STATUS CheckMethodStatus(const UINT8 *Buffer, UINTN BufferSize, UINT8 *Status);
// EFI_SUCCESS when a supported-protocol list (protocol 0 response) names
// protocol 1, else EFI_UNSUPPORTED.
[[nodiscard]] EFI_STATUS CheckProtocolList(const UINT8 *List, UINTN ListSize);
// Reads the drive's supported security protocol list and requires protocol 1.
[[nodiscard]] EFI_STATUS CheckTcgProtocolSupport(StorageDeviceRecord *Record, UINT32 Kind);
