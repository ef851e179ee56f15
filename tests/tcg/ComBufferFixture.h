// A ComBuffer on the simulated firmware, with a guard region behind
// BufferSize, a drive context and a session record, and readers for open and
// finished ComPackets.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "platform/ByteOrder.h"
#include "records/DriveContext.h"
#include "records/SessionRecords.h"
#include "sim/HexText.h"
#include "sim/SimFirmware.h"
#include "tcg/Framing.h"
#include "tcg/TokenEncoding.h"
#include "tests/support/TokenBytes.h"

namespace testsupport {

using sim::Hex;

// Golden comparison that prints both sides as hex.
#define EXPECT_BYTES(Actual, Expected) EXPECT_EQ(testsupport::Hex(Actual), testsupport::Hex(Expected))

class ComBufferFixture : public ::testing::Test {
 protected:
  static constexpr size_t kGuardSize = 16;
  // Stale content, so that missing zero fills and stray writes show.
  static constexpr uint8_t kStale = 0xA5;

  ComBufferFixture() { UseBuffer(kComBufferSize); }

  // A fresh buffer of Size bytes, stale-filled, with the guard behind it.
  void UseBuffer(size_t NewSize) {
    Storage.assign(NewSize + kGuardSize, kStale);
    Buffer = Storage.data();
    Size = NewSize;
  }

  bool GuardIntact() const {
    for (size_t I = Size; I < Storage.size(); I++) {
      if (Storage[I] != kStale) return false;
    }
    return true;
  }

  // A fresh writer on the buffer, as if Size bytes long: it continues the
  // open ComPacket and holds no earlier failure.
  MessageWriter *Writer(UINT64 WriterSize) {
    CurrentWriter = WriterOn(Buffer, WriterSize);
    return &CurrentWriter;
  }

  // The three initialisers with the fixture's context and session.
  void OpenFrame() { ASSERT_EQ(InitMethodFrame(Writer(Size), &Context, &Session), EFI_SUCCESS); }

  // Payload of an open ComPacket (running lengths in host order).
  Bytes OpenPayload() const {
    return Bytes(Buffer + kPayloadOffset, Buffer + kPayloadOffset + RunningSubPacketLength(Buffer));
  }

  // Fields of a finished ComPacket (lengths big-endian).
  uint32_t SubPacketLength() const { return ReadBe32(Buffer + 52); }
  uint32_t PacketLength() const { return ReadBe32(Buffer + 40); }
  uint32_t ComPacketLength() const { return ReadBe32(Buffer + 16); }
  Bytes FinishedPayload() const { return Bytes(Buffer + kPayloadOffset, Buffer + kPayloadOffset + SubPacketLength()); }
  Bytes FinishedMessage() const { return Bytes(Buffer, Buffer + 20 + ComPacketLength()); }
  // Pad bytes between the payload and the end of the Packet.
  Bytes Pad() const {
    return Bytes(Buffer + kPayloadOffset + SubPacketLength(), Buffer + 44 + PacketLength());
  }

  sim::SimFirmware Firmware;
  Bytes Storage;
  UINT8 *Buffer = nullptr;
  UINT64 Size = 0;
  DriveContext Context = {};
  SessionState Session = {};
  MessageWriter CurrentWriter = {};
};

}  // namespace testsupport
