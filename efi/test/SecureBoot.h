// What the application sees of the firmware's Secure Boot: the SecureBoot
// variable, and LoadImage refusing copies of drivesec.efi whose signature
// does not hold.
#pragma once

#include "platform/SystemTable.h"

// The SecureBoot variable of the global variable space: 1 when Secure Boot
// is enforcing, 0 when not; -1 when it cannot be read as one byte.
INT32 ReadSecureBootVariable();

// The copies the run script puts next to the signed drivesec.efi, one with a
// byte of its code changed and one without its signature: LoadImage refuses
// each with a security status, and nothing of them runs or stays installed.
void CheckRefusedDriverImages(EFI_HANDLE ImageHandle);
