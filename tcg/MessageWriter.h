// The record every outgoing message is written through: the ComBuffer, its
// size and the first failure. Each append checks Status first and does
// nothing once an append has failed, so a builder reads as the plain
// sequence of its tokens and returns Status, the first failure, at the end.
// The write position is the open ComPacket's running SubPacket length, kept
// in the buffer's own header where the capacity rule and the framing read
// it; a second copy here could disagree with it.
#pragma once

#include "platform/Uefi.h"

struct MessageWriter {
  UINT8 *Buffer;
  UINT64 Size;
  EFI_STATUS Status;  // EFI_SUCCESS until the first failure
};

inline MessageWriter WriterOn(UINT8 *Buffer, UINT64 Size) { return MessageWriter{Buffer, Size, EFI_SUCCESS}; }

// Records Failure unless an earlier failure is recorded; returns Status.
inline EFI_STATUS WriterFail(MessageWriter *Writer, EFI_STATUS Failure) {
  if (!EFI_ERROR(Writer->Status)) {
    Writer->Status = Failure;
  }
  return Writer->Status;
}
