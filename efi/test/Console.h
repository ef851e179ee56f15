// Console lines of the in-firmware test: ASCII text widened for ConOut,
// which QEMU carries to the serial port.
#pragma once

#include "platform/Uefi.h"

void ConsoleInit(struct EFI_SYSTEM_TABLE *SystemTable);
// Sends the lines to a byte-wide I/O port instead (QEMU's debug console),
// for a driver whose trace must stay off the person's console.
void ConsoleToPort(UINT16 Port);
void Print(const char *Text);
void PrintHex(UINT64 Value);
void PrintDec(UINT64 Value);
void PrintLine(const char *Text);
