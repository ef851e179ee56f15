// Readers of a received ComPacket's token stream. Each is a function of the
// buffer and its size only and never reads past the SubPacket Length or the
// buffer; a response that would lead there is EFI_DEVICE_ERROR.
#pragma once

#include "platform/Uefi.h"
#include "records/SessionRecords.h"
#include "tcg/MethodCalls.h"

struct DriveContext;

// Deepest list nesting a response may use.
constexpr UINT32 kMaxListDepth = 16;

// Decodes the atom at Source (Available bytes readable there). Integers are
// delivered least significant byte first, byte sequences as stored. With no
// Destination it is a size query.
[[nodiscard]] EFI_STATUS DecodeAtom(const UINT8 *Source, UINTN Available, UINT8 *Destination, UINT32 *Capacity,
                                    UINT32 *Length, UINT8 *HeaderSize);
// Measures the group opened at Group[0]; Count starts at 1 and ends as the
// group's whole length, opening and closing tokens included.
[[nodiscard]] EFI_STATUS MeasureList(const UINT8 *Group, UINTN Available, UINT8 Opening, UINT32 *Count);
// List points at payload byte 1; Position is where the column number stands.
[[nodiscard]] EFI_STATUS FindColumnValue(const DriveContext *Context, const UINT8 *List, UINTN Available,
                                         const GetRequest *Request, UINT64 *Position);
// Copies the value of Request->StartColumn out of a Get result.
[[nodiscard]] EFI_STATUS ExtractGetValue(const DriveContext *Context, const UINT8 *ComBuffer, UINTN BufferSize,
                                         const GetRequest *Request, UINT32 *Size, VOID *Output);
// Stores HostSessionNumber and TperSessionNumber of a SyncSession answer.
[[nodiscard]] EFI_STATUS ParseSyncSession(const UINT8 *ComBuffer, UINTN BufferSize, SessionState *Session);
// Low 32 bits of the named TPer property of a Properties answer.
[[nodiscard]] EFI_STATUS FindTperProperty(const UINT8 *ComBuffer, UINTN BufferSize, const CHAR8 *Name,
                                          UINT32 *Value);
