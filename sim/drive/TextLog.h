// Fixed-size text logs of the drive model: the decoded trace and the
// protocol violations. Lines end in '\n'; when the trace is full its older
// half is dropped, so the end of a long conversation is always there.
#pragma once

#include <stddef.h>
#include <stdint.h>

namespace sim {

constexpr size_t kTraceCapacity = 48 * 1024;
constexpr size_t kViolationCapacity = 8 * 1024;

struct TextLog {
  char *Text;       // Capacity bytes, always NUL-terminated
  size_t Capacity;
  size_t Length;
  bool DropsOldest;  // trace: keep the end; violations: keep the start
  uint32_t Lines;    // complete lines written
};

void LogInit(TextLog *Log, char *Storage, size_t Capacity, bool DropsOldest);
void LogClear(TextLog *Log);
void LogText(TextLog *Log, const char *Text);
void LogDec(TextLog *Log, uint64_t Value);
void LogHex(TextLog *Log, uint64_t Value, int Digits);  // 0x prefix, at least Digits digits
void LogBytes(TextLog *Log, const uint8_t *Bytes, size_t Length);  // "00 01 ..."
void LogEndLine(TextLog *Log);
void LogFinishLine(TextLog *Log);  // ends the line unless it is already ended

}  // namespace sim
