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

// drivesecctl's exit status, one per outcome (the shell's %lasterror% shows
// it without the error bit).
constexpr EFI_STATUS kCtlExitBadLine = EFI_INVALID_PARAMETER;      // 0x2: the command line
constexpr EFI_STATUS kCtlExitUnsupported = EFI_UNSUPPORTED;        // 0x3: the drive cannot do it
constexpr EFI_STATUS kCtlExitBadEntry = EFI_BAD_BUFFER_SIZE;       // 0x4: empty, differing, short PSID
constexpr EFI_STATUS kCtlExitNotProvisioned = EFI_NOT_READY;       // 0x6: no administrator password
constexpr EFI_STATUS kCtlExitDeviceError = EFI_DEVICE_ERROR;       // 0x7: the drive failed
constexpr EFI_STATUS kCtlExitSidBlocked = EFI_WRITE_PROTECTED;     // 0x8: SID blocked
constexpr EFI_STATUS kCtlExitNoMemory = EFI_OUT_OF_RESOURCES;      // 0x9
constexpr EFI_STATUS kCtlExitNoDrive = EFI_NOT_FOUND;              // 0xE: no drive with that number
constexpr EFI_STATUS kCtlExitRefused = EFI_ACCESS_DENIED;          // 0xF: password or PSID refused
constexpr EFI_STATUS kCtlExitDriveGone = EFI_NO_MAPPING;           // 0x11: the driver lost the drive
constexpr EFI_STATUS kCtlExitNoUser = EFI_NOT_STARTED;             // 0x13: no user password
constexpr EFI_STATUS kCtlExitOwned = EFI_ALREADY_STARTED;          // 0x14: already provisioned
constexpr EFI_STATUS kCtlExitCancelled = EFI_ABORTED;              // 0x15: Ctrl-C, Esc, no "yes"
constexpr EFI_STATUS kCtlExitDriveRefused = EFI_PROTOCOL_ERROR;    // 0x18: the drive refused the request
constexpr EFI_STATUS kCtlExitLockedOut = EFI_SECURITY_VIOLATION;   // 0x1A: tries used up

// Parses the arguments after the program name. Returns null and fills Out,
// or returns the sentence that says what is wrong with the line.
const char *ParseCtlCommand(UINTN Argc, const char *const *Argv, CtlCommand *Out);

// TRUE for an answer that confirms: "yes" in any case, nothing else.
BOOLEAN IsYes(const char *Answer);

// The drive number against the drives there are: null when it names one,
// else the sentence to show.
const char *CheckCtlDrive(UINT32 Drive, UINTN DriveCount);

// The usage text of "drivesecctl help".
const char *CtlUsage();

// A shell argument narrowed to ASCII into Out (kCtlArgumentMax + 1 bytes);
// FALSE for a character outside printable ASCII or a longer argument.
BOOLEAN NarrowCtlArgument(const CHAR16 *Argument, char *Out);
