// Keys from the person at the console: secrets typed without echo (one '*'
// per character), short answers typed in the clear. Backspace is Ctrl-H or
// DEL (which the firmware's terminal hands over as the Delete key).
#pragma once

#include "platform/Uefi.h"
#include "tools/console/SecretEntry.h"

// Waits for one key.
EFI_STATUS ReadConsoleKey(CHAR16 *Unicode, UINT16 *ScanCode);

// Waits for one key; FALSE for Ctrl-C, Esc when EscCancels, or a console
// that fails. Esc is otherwise dropped.
BOOLEAN ReadAnswerKey(CHAR16 *Unicode, BOOLEAN EscCancels);

// Shows Prompt and reads a secret into Line until Enter (kSecretDone),
// Ctrl-C (kSecretCancel) or, when EscCancels, Esc (kSecretSkip). A key that
// is not taken is said on a line of its own and the prompt shown again with
// what the line holds. The caller wipes Line.
SecretKey ReadSecret(const char *Prompt, SecretLine *Line, BOOLEAN EscCancels);

// Reads a short answer with echo; FALSE for Esc or Ctrl-C.
BOOLEAN ReadAnswer(const char *Prompt, char *Out, UINTN Size);
