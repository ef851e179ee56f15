/*
 * Sends text to an I/O port once ConsoleToPort has set one, otherwise to the firmware's text
 * console; before either is set, output is dropped.
 */
#include "efi/test/Console.h"

#include "platform/SimpleTextOutput.h"
#include "platform/SystemTable.h"

static EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *gConsole;
static UINT16 gPort;

void ConsoleInit(EFI_SYSTEM_TABLE *SystemTable) { gConsole = SystemTable->ConOut; }

void ConsoleToPort(UINT16 Port) { gPort = Port; }

void Print(const char *Text) {
  if (gPort != 0) {
    for (const char *P = Text; *P != 0; P++) {
      __asm__ volatile("outb %0, %1" : : "a"((UINT8)*P), "Nd"(gPort));
    }
    return;
  }
  if (gConsole == nullptr) {
    return;
  }
  CHAR16 Chunk[65];
  UINTN N = 0;
  for (const char *P = Text;; P++) {
    if (*P == '\n') {
      // The text console needs a carriage return to go back to column 0; the port gets the bytes
      // unchanged.
      Chunk[N++] = u'\r';
    }
    if (*P != 0) {
      Chunk[N++] = (CHAR16)(UINT8)*P;
    }
    // One pass adds at most two characters, so from 61 the chunk reaches 63 and the terminator
    // still fits.
    if (*P == 0 || N >= 62) {
      Chunk[N] = 0;
      (void)gConsole->OutputString(gConsole, Chunk);  // nothing to do if the console refuses
      N = 0;
    }
    if (*P == 0) {
      break;
    }
  }
}

void PrintHex(UINT64 Value) {
  char Text[19] = "0x";
  char Digits[16];
  int N = 0;
  // Runs at least once, so zero prints as 0x0.
  do {
    Digits[N++] = "0123456789ABCDEF"[Value & 0xF];
    Value >>= 4;
  } while (Value != 0);
  int I = 2;
  while (N > 0) {
    Text[I++] = Digits[--N];
  }
  Text[I] = 0;
  Print(Text);
}

void PrintDec(UINT64 Value) {
  char Digits[21];
  int N = 0;
  // Digits come out lowest first, 407 as 7, 0, 4, and are reversed below.
  do {
    Digits[N++] = (char)('0' + Value % 10);
    Value /= 10;
  } while (Value != 0);
  char Text[21];
  int I = 0;
  while (N > 0) {
    Text[I++] = Digits[--N];
  }
  Text[I] = 0;
  Print(Text);
}

void PrintLine(const char *Text) {
  Print(Text);
  Print("\n");
}
