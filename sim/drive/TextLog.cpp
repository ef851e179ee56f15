/*
 * Appends text to a caller-owned character buffer and keeps it NUL-terminated after each
 * character. The formatting functions all end in PutChar, which asks MakeRoom for space and then
 * either stores the character or drops it. LogInit has to come first, with storage of at least one
 * byte for the terminator.
 */
#include "sim/drive/TextLog.h"

namespace sim {

void LogInit(TextLog *Log, char *Storage, size_t Capacity, bool DropsOldest) {
  Log->Text = Storage;
  Log->Capacity = Capacity;
  Log->DropsOldest = DropsOldest;
  LogClear(Log);
}

void LogClear(TextLog *Log) {
  Log->Length = 0;
  Log->Lines = 0;
  Log->Text[0] = 0;
}

// With Capacity 100 and Length 99, one more character would take the terminator's place, so the
// cut starts at 49 and moves on to the next line start.
static void MakeRoom(TextLog *Log, size_t Needed) {
  if (Log->Length + Needed < Log->Capacity || !Log->DropsOldest) return;
  // Drop the older half, cut at a line start.
  size_t Cut = Log->Length / 2;
  while (Cut < Log->Length && Log->Text[Cut - 1] != '\n') Cut++;
  // Without a line end in the newer half Cut reaches Length, and nothing is kept.
  size_t Kept = Log->Length - Cut;
  // Copying upwards is right for this overlap, since the target lies below the source.
  for (size_t I = 0; I < Kept; I++) Log->Text[I] = Log->Text[Cut + I];
  Log->Length = Kept;
  Log->Text[Kept] = 0;
}

static void PutChar(TextLog *Log, char C) {
  MakeRoom(Log, 1);
  if (Log->Length + 1 >= Log->Capacity) return;  // a full violation log keeps its start
  Log->Text[Log->Length++] = C;
  Log->Text[Log->Length] = 0;
}

void LogText(TextLog *Log, const char *Text) {
  for (; *Text != 0; Text++) PutChar(Log, *Text);
}

void LogDec(TextLog *Log, uint64_t Value) {
  // The largest 64-bit value has 20 digits. They are produced last digit first and printed
  // backwards.
  char Digits[21];
  int N = 0;
  do {
    Digits[N++] = (char)('0' + Value % 10);
    Value /= 10;
  } while (Value != 0);
  while (N > 0) PutChar(Log, Digits[--N]);
}

// Digits is a minimum and may be at most 16, the size of Out: 0x2A with Digits 4 gives 0x002A, and
// a longer value is printed whole.
void LogHex(TextLog *Log, uint64_t Value, int Digits) {
  static const char kHex[] = "0123456789ABCDEF";
  char Out[16];
  int N = 0;
  do {
    Out[N++] = kHex[Value & 0xF];
    Value >>= 4;
  } while (Value != 0 || N < Digits);
  PutChar(Log, '0');
  PutChar(Log, 'x');
  while (N > 0) PutChar(Log, Out[--N]);
}

void LogBytes(TextLog *Log, const uint8_t *Bytes, size_t Length) {
  static const char kHex[] = "0123456789ABCDEF";
  for (size_t I = 0; I < Length; I++) {
    if (I != 0) PutChar(Log, ' ');
    PutChar(Log, kHex[Bytes[I] >> 4]);
    PutChar(Log, kHex[Bytes[I] & 0xF]);
  }
}

void LogEndLine(TextLog *Log) {
  PutChar(Log, '\n');
  Log->Lines++;
}

void LogFinishLine(TextLog *Log) {
  if (Log->Length > 0 && Log->Text[Log->Length - 1] != '\n') LogEndLine(Log);
}

}  // namespace sim
