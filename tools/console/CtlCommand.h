// The command line of drivesecctl: which operation, on which drive, as
// whom. Parsed before anything reaches a drive, so a bad line sends nothing.
// Builds for the host and for UEFI.
#pragma once

#include "platform/Uefi.h"

enum CtlOp : UINT8 {
  kCtlHelp,
  kCtlList,
  kCtlStatus,
  kCtlProvision,
  kCtlSetPassword,
  kCtlUnlock,
  kCtlDisable,
  kCtlBlockSid,
  kCtlPsidRevert,
};

struct CtlCommand {
  CtlOp Op;
  UINT32 Drive;  // as "drivesecctl list" numbers them, from 1; 0 for help and list
  BOOLEAN User;  // --user (set-password, unlock, disable)
};

constexpr UINTN kCtlArgumentMax = 64;  // longest argument taken, NUL excluded

// Parses the arguments after the program name. Returns null and fills Out,
// or returns the sentence that says what is wrong with the line.
const char *ParseCtlCommand(UINTN Argc, const char *const *Argv, CtlCommand *Out);

// The drive number against the drives there are: null when it names one,
// else the sentence to show.
const char *CheckCtlDrive(UINT32 Drive, UINTN DriveCount);

// The usage text of "drivesecctl help".
const char *CtlUsage();

// A shell argument narrowed to ASCII into Out (kCtlArgumentMax + 1 bytes);
// FALSE for a character outside printable ASCII or a longer argument.
BOOLEAN NarrowCtlArgument(const CHAR16 *Argument, char *Out);
