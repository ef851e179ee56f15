// Checks of what reached the SMM stand-in against the message formats the
// SMM handler relies on. Expected bodies are laid out here byte by byte,
// independently of the driver's own structures.
#pragma once

#include "efi/test/TestDrives.h"

// Mode 3 (Password null) or mode 1 credential record for Drive, expected at
// Index of the stand-in's log; Flags as the record should carry them.
void CheckDriveRecordMessage(TestDrive *Drive, UINTN Index, UINT16 Flags, const CHAR8 *Password, BOOLEAN Admin,
                             const char *Name);

// After a drive record send the buffer holds nothing of it.
void CheckCommBufferCleared(TestDrive *Drive, UINTN Index, const char *Name);

// The EndOfDxe message at Index.
void CheckReservedBufferMessage(UINTN Index);

// The ReadyToBoot messages from Index on: the PCI register table of the
// controller of Drive (kind 2) behind its bridge, the notice, the unregister
// command and, only when SMM accepted that, its follow-up. Then the
// communication buffer is gone from the firmware's memory map.
void CheckReadyToBootMessages(UINTN Index, TestDrive *Drive);

// Every message the tap logged got the answer the run expects of the
// firmware's protocol.
void CheckSmmAnswers();
