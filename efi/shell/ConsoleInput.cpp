#include "efi/shell/ConsoleInput.h"

#include "efi/test/Console.h"
#include "platform/Firmware.h"
#include "platform/SimpleTextInput.h"

namespace {

EFI_SIMPLE_TEXT_INPUT_PROTOCOL *Input() { return (EFI_SIMPLE_TEXT_INPUT_PROTOCOL *)gST->ConIn; }

void ShowStars(UINT32 Count) {
  for (UINT32 I = 0; I < Count; I++) Print("*");
}

}  // namespace

EFI_STATUS ReadConsoleKey(CHAR16 *Unicode, UINT16 *ScanCode) {
  EFI_SIMPLE_TEXT_INPUT_PROTOCOL *In = Input();
  if (In == nullptr) return EFI_NOT_READY;
  // Reading comes before waiting, so a key already queued is taken at once. A wakeup that yields
  // no key just leads to another wait.
  for (;;) {
    EFI_INPUT_KEY Key = {0, 0};
    EFI_STATUS Status = In->ReadKeyStroke(In, &Key);
    if (Status == EFI_SUCCESS) {
      *Unicode = Key.UnicodeChar;
      *ScanCode = Key.ScanCode;
      return EFI_SUCCESS;
    }
    if (Status != EFI_NOT_READY) return Status;
    UINTN Index = 0;
    Status = gBS->WaitForEvent(1, &In->WaitForKey, &Index);
    if (EFI_ERROR(Status)) return Status;
  }
}

BOOLEAN ReadAnswerKey(CHAR16 *Unicode, BOOLEAN EscCancels) {
  for (;;) {
    UINT16 Scan = 0;
    if (EFI_ERROR(ReadConsoleKey(Unicode, &Scan)) || *Unicode == 0x03) return FALSE;
    if (*Unicode == 0 && Scan == kScanEsc) {
      if (EscCancels) return FALSE;
      continue;
    }
    if (*Unicode == 0 && Scan == kScanDelete) *Unicode = 0x08;  // DEL from a terminal
    return TRUE;
  }
}

SecretKey ReadSecret(const char *Prompt, SecretLine *Line, BOOLEAN EscCancels) {
  StartSecretLine(Line);
  Print(Prompt);
  for (;;) {
    CHAR16 Unicode = 0;
    UINT16 Scan = 0;
    if (EFI_ERROR(ReadConsoleKey(&Unicode, &Scan))) {
      Print("\n");
      return kSecretCancel;
    }
    SecretKey Result = FeedSecretKey(Line, Unicode, Scan);
    if (Result == kSecretSkip && !EscCancels) Result = kSecretIgnored;
    switch (Result) {
      case kSecretAdded: Print("*"); break;
      case kSecretErased: Print("\b \b"); break;
      case kSecretTooLong:
      case kSecretNotAscii:
        Print("\n");
        PrintLine(RefusedKeySentence(Result));
        Print(Prompt);
        ShowStars(Line->Length);
        break;
      case kSecretIgnored: break;
      case kSecretDone: Print("\n"); return kSecretDone;
      case kSecretSkip: Print("\n"); return kSecretSkip;
      case kSecretCancel: Print("^C\n"); return kSecretCancel;
    }
  }
}

BOOLEAN ReadAnswer(const char *Prompt, char *Out, UINTN Size) {
  Print(Prompt);
  UINTN N = 0;
  Out[0] = 0;
  for (;;) {
    CHAR16 Unicode = 0;
    if (!ReadAnswerKey(&Unicode, TRUE)) {
      Print("\n");
      return FALSE;
    }
    if (Unicode == u'\r' || Unicode == u'\n') {
      Print("\n");
      return TRUE;
    }
    if ((Unicode == 0x08 || Unicode == 0x7F) && N > 0) {
      Out[--N] = 0;
      Print("\b \b");
    } else if (Unicode >= 0x20 && Unicode <= 0x7E && N + 1 < Size) {
      char Echo[2] = {(char)Unicode, 0};
      Out[N++] = Echo[0];
      Out[N] = 0;
      Print(Echo);
    } else if (Unicode >= 0x80) {
      Print("\n");
      PrintLine(RefusedKeySentence(kSecretNotAscii));
      Print(Prompt);
      Print(Out);
    }
  }
}
