/*
 * Tests Secure Boot by trying to load driver copies that have to be refused.
 * CheckRefusedDriverImages first requires that no registration protocol is present, then hands
 * each copy to CheckRefused, which attempts the load and looks for anything left behind. That
 * first test matters because a protocol installed earlier would look as if the refused image had
 * run.
 */
#include "efi/test/SecureBoot.h"

#include "efi/test/Checks.h"
#include "efi/test/Console.h"
#include "efi/test/DriverLoader.h"
#include "efi/test/TestDrives.h"
#include "efi/test/TestGuids.h"
#include "platform/Firmware.h"
#include "platform/RuntimeServices.h"

namespace {

UINTN CountHandles() {
  UINTN Count = 0;
  EFI_HANDLE *Handles = nullptr;
  if (EFI_ERROR(gBS->LocateHandleBuffer(AllHandles, nullptr, nullptr, &Count, &Handles))) {
    return 0;
  }
  (void)gBS->FreePool(Handles);  // ours
  return Count;
}

BOOLEAN RegistrationInstalled() {
  VOID *Interface = nullptr;
  return !EFI_ERROR(gBS->LocateProtocol(&kDriveRegistrationGuid, nullptr, &Interface));
}

void CheckRefused(EFI_HANDLE ImageHandle, const CHAR16 *Path, const char *Name) {
  // Both counts are taken before the load, since an entry point that ran could add handles or send
  // messages. They are compared only after the unload, when the handle of the image itself should
  // be gone again.
  UINTN Handles = CountHandles();
  UINTN Messages = gBench.Smm->Count;
  EFI_HANDLE Image = nullptr;
  EFI_STATUS Status = LoadImageFromOwnDevice(ImageHandle, Path, &Image);
  Print("  LoadImage status ");
  PrintHex(Status);
  PrintLine(Image != nullptr ? ", an image handle" : ", no image handle");
  Check(Name, Status == EFI_SECURITY_VIOLATION || Status == EFI_ACCESS_DENIED,
        "LoadImage refuses it with a security status");
  // A security violation still hands out a loaded image that must not run;
  // the firmware refuses to start it, and it is unloaded again.
  if (Image != nullptr) {
    CheckStatus(Name, gBS->StartImage(Image, nullptr, nullptr), EFI_SECURITY_VIOLATION,
                "StartImage of the handle LoadImage gave");
    CheckStatus(Name, gBS->UnloadImage(Image), EFI_SUCCESS, "UnloadImage of that handle");
  }
  Check(Name,
        !RegistrationInstalled() && SameValue(CountHandles(), Handles, "handles") &&
            SameValue(gBench.Smm->Count, Messages, "SMM messages"),
        "its entry never ran and nothing of it stays installed");
}

}  // namespace

INT32 ReadSecureBootVariable() {
  EFI_RUNTIME_SERVICES *Runtime = (EFI_RUNTIME_SERVICES *)gST->RuntimeServices;
  UINT8 Value = 0;
  UINTN Size = sizeof(Value);
  UINT32 Attributes = 0;
  // Size goes in as the room available and comes back as the length found: a longer variable fails
  // with an error status, a shorter one at the Size test, and both give -1.
  EFI_STATUS Status = Runtime->GetVariable(u"SecureBoot", &kEfiGlobalVariableGuid, &Attributes, &Size, &Value);
  return EFI_ERROR(Status) || Size != 1 ? -1 : Value;
}

void CheckRefusedDriverImages(EFI_HANDLE ImageHandle) {
  PrintLine("step: load copies of drivesec.efi whose signature does not hold");
  Check(!RegistrationInstalled(), "no DriveRegistrationProtocol before drivesec.efi is loaded");
  CheckRefused(ImageHandle, u"\\EFI\\drivesec\\drivesec-tampered.efi", "drivesec.efi with one byte of code changed");
  CheckRefused(ImageHandle, u"\\EFI\\drivesec\\drivesec-unsigned.efi", "drivesec.efi without its signature");
}
