// Keys from the person at the console: secrets typed without echo (one '*'
// per character), short answers typed in the clear.
#pragma once

#include "platform/Uefi.h"
#include "tools/console/SecretEntry.h"

// Waits for one key.
EFI_STATUS ReadConsoleKey(CHAR16 *Unicode, UINT16 *ScanCode);

// Waits for one key; FALSE for Esc, Ctrl-C or a console that fails.
BOOLEAN ReadAnswerKey(CHAR16 *Unicode);

// Shows Prompt and reads a secret into Line until Enter (kSecretDone), Esc
// (kSecretSkip) or Ctrl-C (kSecretCancel). Says once when the 33rd
// character arrives. The caller wipes Line.
SecretKey ReadSecret(const char *Prompt, SecretLine *Line);

// Reads a short answer with echo; FALSE for Esc or Ctrl-C.
BOOLEAN ReadAnswer(const char *Prompt, char *Out, UINTN Size);
