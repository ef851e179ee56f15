// What a person reads about a drive: its security subsystem class, its
// status and capability words in words, and a sentence for each outcome.
// Builds for the host and for UEFI.
#pragma once

#include "platform/Uefi.h"
#include "tools/console/CtlCommand.h"

// The SSC feature code a Level 0 discovery response announces (the last SSC
// descriptor wins, as the driver reads it); 0 when none. Response is Size
// bytes as received.
UINT16 SscOfDiscovery(const UINT8 *Response, UINTN Size);
const char *SscName(UINT16 FeatureCode);  // "Opal 2", ..., "unknown SSC"
const char *KindName(UINT32 Kind);        // "kind 1 (port)", ...

// The DriveStatusWord in words, e.g. "locked (locking enabled)", written
// into Out (Size bytes, always terminated).
void DescribeStatusWord(UINT16 Word, char *Out, UINTN Size);
// The CapabilityWord in words.
const char *DescribeCapabilities(UINT32 Word);

// The status word bits the console tools read.
constexpr UINT16 kStatusSupported = 0x0001;
constexpr UINT16 kStatusEnabled = 0x0002;
constexpr UINT16 kStatusLocked = 0x0004;
constexpr UINT16 kStatusSidBlocked = 0x0008;
constexpr UINT16 kStatusEnterprise = 0x0200;

// What the capability word says about the user password.
enum UserPassword : UINT8 { kUserUnknown, kUserSet, kUserNone };
UserPassword UserPasswordOf(UINT32 Capabilities);

// A sentence for the person and the tool's exit status with it.
struct CtlOutcome {
  const char *Sentence;  // null: nothing to say, go on
  EFI_STATUS Exit;
};

// What the drive's state (its status and capability words, read before
// anything is asked) already shows about an operation: a sentence and exit
// status when it cannot be of use, so no secret is asked for in vain; a
// null sentence when the operation may go on.
CtlOutcome StateOutcome(CtlOp Op, BOOLEAN User, UINT16 Status, UINT32 Capabilities);

// What an operation's status means for the person who asked for it, with
// the words read before it ran. StatusAfter is the status word read after
// a success (0 when unread).
CtlOutcome OperationOutcome(CtlOp Op, BOOLEAN User, EFI_STATUS Status, UINT16 StatusBefore, UINT32 Capabilities,
                            UINT16 StatusAfter);

// The sentence of a failed status read, or of any operation without the
// words around it.
const char *OutcomeSentence(CtlOp Op, EFI_STATUS Status);

// The unlock prompt's sentence for a refused or locked-out try as one
// authority.
const char *PromptRefusal(BOOLEAN User, EFI_STATUS Status, UINT32 Capabilities);

// Appends Text to Out (Size bytes, always terminated); returns Out.
char *AppendText(char *Out, UINTN Size, const char *Text);
// Appends Value in hexadecimal with a 0x prefix.
char *AppendHex(char *Out, UINTN Size, UINT64 Value);
