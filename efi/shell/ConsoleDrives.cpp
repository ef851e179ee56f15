/*
 * Finds the drives that carry both drivesec protocols and prints their descriptions for the
 * console tools. FindConsoleDrives fills a sorted table, and a drive's number is its index there
 * plus one. The description combines the status and capability words from the
 * DriveSecurityProtocol with the SSC, for which DriveSsc sends its own discovery command through
 * the firmware's storage security protocol. Failures show up as text or as 0 and do not stop the
 * listing.
 */
#include "efi/shell/ConsoleDrives.h"

#include "efi/test/Console.h"
#include "efi/test/TestGuids.h"
#include "platform/BlockIo.h"
#include "platform/DevicePathToText.h"
#include "platform/Firmware.h"
#include "platform/Guids.h"
#include "platform/StorageSecurityCommand.h"
#include "tools/console/DriveText.h"

namespace {

constexpr UINT64 kDiscoveryTimeout = 160000000;  // 16 s in 100 ns units
constexpr UINT16 kDiscoveryComId = 0x0100;       // ComID 0x0001, bytes exchanged

// The SSC the drive announces, read by a Level 0 discovery of its own.
UINT16 DriveSsc(const ConsoleDrive *Drive) {
  EFI_STORAGE_SECURITY_COMMAND_PROTOCOL *Security = nullptr;
  if (EFI_ERROR(gBS->HandleProtocol(Drive->Handle, &gEfiStorageSecurityCommandProtocolGuid, (VOID **)&Security))) {
    return 0;
  }
  // Media id 0 is used when the handle has no Block I/O protocol or no media.
  UINT32 MediaId = 0;
  EFI_BLOCK_IO_PROTOCOL *BlockIo = nullptr;
  if (!EFI_ERROR(gBS->HandleProtocol(Drive->Handle, &gEfiBlockIoProtocolGuid, (VOID **)&BlockIo)) &&
      BlockIo->Media != nullptr) {
    MediaId = BlockIo->Media->MediaId;
  }
  UINT8 *Response = nullptr;
  if (EFI_ERROR(AllocateBootPool(512, (VOID **)&Response))) return 0;
  ZeroMem(Response, 512);
  UINTN Transferred = 0;
  EFI_STATUS Status =
      Security->ReceiveData(Security, MediaId, kDiscoveryTimeout, 1, kDiscoveryComId, 512, Response, &Transferred);
  // Transferred is capped at the buffer size, so the parser is never told of more than the 512
  // bytes allocated.
  UINT16 Ssc = EFI_ERROR(Status) ? 0 : SscOfDiscovery(Response, Transferred < 512 ? Transferred : 512);
  (void)gBS->FreePool(Response);
  return Ssc;
}

void PrintNarrow(const CHAR16 *Text) {
  char Chunk[65];
  UINTN N = 0;
  for (const CHAR16 *P = Text;; P++) {
    // Each UTF-16 unit outside ASCII becomes one '?', so a surrogate pair prints as two.
    if (*P != 0) Chunk[N++] = *P < 0x80 ? (char)*P : '?';
    // Text goes out in pieces of up to 64 characters plus a terminator: a path of 100 characters
    // prints as 64 and then 36. At the end of the text the remainder is flushed, even if it is
    // empty.
    if (*P == 0 || N == sizeof(Chunk) - 1) {
      Chunk[N] = 0;
      Print(Chunk);
      N = 0;
    }
    if (*P == 0) return;
  }
}

void PrintDevicePath(EFI_HANDLE Handle) {
  EFI_DEVICE_PATH_PROTOCOL *Path = nullptr;
  EFI_DEVICE_PATH_TO_TEXT_PROTOCOL *ToText = nullptr;
  if (EFI_ERROR(gBS->HandleProtocol(Handle, &gEfiDevicePathProtocolGuid, (VOID **)&Path)) ||
      EFI_ERROR(gBS->LocateProtocol(&kEfiDevicePathToTextProtocolGuid, nullptr, (VOID **)&ToText))) {
    Print("no device path");
    return;
  }
  // The two TRUE arguments ask for display-only text with shortcuts allowed, so the result is for
  // reading and may not parse back into a path.
  CHAR16 *Text = ToText->ConvertDevicePathToText(Path, TRUE, TRUE);
  if (Text == nullptr) {
    Print("no device path");
    return;
  }
  PrintNarrow(Text);
  (void)gBS->FreePool(Text);  // ours by the protocol's contract
}

}  // namespace

UINTN FindConsoleDrives(ConsoleDrive *Drives, UINTN Max) {
  EFI_HANDLE *Handles = nullptr;
  UINTN Count = 0;
  if (EFI_ERROR(gBS->LocateHandleBuffer(ByProtocol, &kDriveSecurityGuid, nullptr, &Count, &Handles))) return 0;
  UINTN Found = 0;
  // The limit applies before sorting: with more than Max drives, the ones kept are the first in
  // handle order, not those with the lowest kinds.
  for (UINTN I = 0; I < Count && Found < Max; I++) {
    ConsoleDrive D = {Handles[I], nullptr, nullptr};
    // Both protocols must be present and non-null, because callers use Security and Psid without
    // checking them again.
    if (!EFI_ERROR(gBS->HandleProtocol(D.Handle, &kDriveSecurityGuid, (VOID **)&D.Security)) &&
        !EFI_ERROR(gBS->HandleProtocol(D.Handle, &kPsidRevertGuid, (VOID **)&D.Psid)) && D.Security != nullptr &&
        D.Psid != nullptr) {
      Drives[Found++] = D;
    }
  }
  (void)gBS->FreePool(Handles);  // ours by LocateHandleBuffer's contract
  // Numbered by record kind, so the numbers stay the same from boot to boot.
  for (UINTN I = 1; I < Found; I++) {
    // Insertion sort: kinds 3, 1, 2 become 1, 3, 2 and then 1, 2, 3. The strict comparison leaves
    // drives of equal kind in handle order.
    for (UINTN J = I; J > 0 && Drives[J - 1].Security->Kind > Drives[J].Security->Kind; J--) {
      ConsoleDrive T = Drives[J];
      Drives[J] = Drives[J - 1];
      Drives[J - 1] = T;
    }
  }
  return Found;
}

void PrintDriveName(UINTN Number, const ConsoleDrive *Drive) {
  Print("drive ");
  PrintDec(Number);
  Print(" (");
  // The instance records the kind of record the drive was attached with.
  Print(KindName(Drive->Security->Kind));
  Print(", ");
  Print(SscName(DriveSsc(Drive)));
  Print(", ");
  PrintDevicePath(Drive->Handle);
  Print(")");
}

void DescribeConsoleDrive(UINTN Number, const ConsoleDrive *Drive, UINT16 *Status) {
  PrintDriveName(Number, Drive);
  Print("\n");
  UINT16 Word = 0;
  UINT32 Capabilities = 0;
  EFI_STATUS S = Drive->Security->GetStatus(Drive->Security, &Word);
  Print("    status ");
  if (EFI_ERROR(S)) {
    // Clears anything a failed GetStatus may have stored, so the caller receives 0 for an unknown
    // status.
    Word = 0;
    Print("unknown: ");
    PrintLine(OutcomeSentence(kCtlStatus, S));
  } else {
    char Text[64];
    DescribeStatusWord(Word, Text, sizeof(Text));
    PrintHex(Word);
    Print(" ");
    PrintLine(Text);
  }
  S = Drive->Security->GetCapabilities(Drive->Security, &Capabilities);
  Print("    capabilities ");
  if (EFI_ERROR(S)) {
    Print("unknown: ");
    PrintLine(OutcomeSentence(kCtlStatus, S));
  } else {
    PrintHex(Capabilities);
    Print(" ");
    PrintLine(DescribeCapabilities(Capabilities));
  }
  *Status = Word;
}
