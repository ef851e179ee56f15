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

// What an operation's status means for the person who asked for it.
const char *OutcomeSentence(CtlOp Op, EFI_STATUS Status);

// Appends Text to Out (Size bytes, always terminated); returns Out.
char *AppendText(char *Out, UINTN Size, const char *Text);
// Appends Value in hexadecimal with a 0x prefix.
char *AppendHex(char *Out, UINTN Size, UINT64 Value);
