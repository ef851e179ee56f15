// Stands in for the platform's EFI_SMM_COMMUNICATION_PROTOCOL, which OVMF
// without SMM does not publish: it keeps a copy of every message the driver
// sends, as the SMM handler would have received it. On firmware with SMM the
// same log is kept by a tap in front of the firmware's own protocol
// (SmmTap.h).
#pragma once

#include "platform/SmmCommunication.h"
#include "platform/Uefi.h"

constexpr UINTN kSmmStandInCapacity = 48;

struct SmmSeenMessage {
  VOID *Buffer;      // the CommBuffer the driver passed
  UINTN CommSize;    // as passed in
  EFI_GUID Guid;
  UINT64 MessageLength;
  UINT8 *Body;       // copy of min(MessageLength, CommSize - 24) bytes
  UINTN BodySize;
  EFI_STATUS Answer;       // what Communicate returned
  UINTN AnsweredCommSize;  // CommSize as Communicate left it
  UINTN ChangedBytes;      // header and body bytes the handler changed in the buffer
};

struct SmmStandIn {
  EFI_SMM_COMMUNICATION_PROTOCOL Protocol;
  EFI_HANDLE Handle;
  SmmSeenMessage Messages[kSmmStandInCapacity];
  UINTN Count;
  UINTN Dropped;  // messages beyond the capacity, or too short to hold a header
};
static_assert(offsetof(SmmStandIn, Protocol) == 0, "This leads back to the stand-in");

// Installs the stand-in on a new handle.
[[nodiscard]] EFI_STATUS InstallSmmStandIn(SmmStandIn **StandIn);

// Logs the message in CommBuffer as it is about to be handled; null when it
// cannot be logged (counted in Dropped). The caller records the answer once
// the message has been handled.
SmmSeenMessage *LogSmmMessage(SmmStandIn *Log, VOID *CommBuffer, const UINTN *CommSize);

// Fills in what Communicate answered and left in the buffer, and prints it.
void RecordSmmAnswer(SmmSeenMessage *Message, EFI_STATUS Answer, UINTN CommSize);

// The message at Index, or null. Count is what was received so far.
const SmmSeenMessage *SmmMessageAt(const SmmStandIn *StandIn, UINTN Index);
