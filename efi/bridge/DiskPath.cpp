#include "efi/bridge/DiskPath.h"

#include "firmware/DevicePathOps.h"
#include "platform/Firmware.h"

namespace {

const UINT8 *NodeBytes(const EFI_DEVICE_PATH_PROTOCOL *Node) { return (const UINT8 *)Node; }

const EFI_DEVICE_PATH_PROTOCOL *NextNode(const EFI_DEVICE_PATH_PROTOCOL *Node) {
  return (const EFI_DEVICE_PATH_PROTOCOL *)(NodeBytes(Node) + DevicePathNodeLength(Node));
}

UINT16 Le16At(const EFI_DEVICE_PATH_PROTOCOL *Node, UINTN Offset) {
  const UINT8 *P = NodeBytes(Node) + Offset;
  return (UINT16)(P[0] | (P[1] << 8));
}

BOOLEAN IsSlowTransport(UINT8 SubType) {
  switch (SubType) {
    case kMsgScsi:
    case kMsgFibreChannel:
    case kMsgUsb:
    case kMsgIpv4:
    case kMsgIpv6:
    case kMsgUsbClass:
    case kMsgUsbWwid:
    case kMsgIscsi:
    case kMsgFibreChannelEx:
    case kMsgSasEx:
    case kMsgUri:
    case kMsgNvmeOverFabric:
      return TRUE;
    default:
      return FALSE;
  }
}

}  // namespace

EFI_STATUS ClassifyDiskPath(const EFI_DEVICE_PATH_PROTOCOL *Path, DiskPathInfo *Info) {
  ZeroMem(Info, sizeof(*Info));
  if (!DevicePathValid(Path)) {
    return EFI_INVALID_PARAMETER;
  }
  const EFI_DEVICE_PATH_PROTOCOL *Last = nullptr;
  const EFI_DEVICE_PATH_PROTOCOL *BelowPci = Path;
  BOOLEAN Slow = FALSE;
  for (const EFI_DEVICE_PATH_PROTOCOL *Node = Path; !IsEndOfEntirePath(Node); Node = NextNode(Node)) {
    if (Node->Type == MEDIA_DEVICE_PATH && (Node->SubType == kMediaHardDrive || Node->SubType == kMediaCdrom)) {
      Info->Partition = TRUE;
    }
    if (Node->Type == HARDWARE_DEVICE_PATH && Node->SubType == HW_PCI_DP) {
      BelowPci = NextNode(Node);
      Slow = FALSE;  // only what lies below the last PCI function counts
    }
    if (Node->Type == MESSAGING_DEVICE_PATH && IsSlowTransport(Node->SubType)) {
      Slow = TRUE;
    }
    Last = Node;
  }
  Info->Kind = kDeviceKindDirect;
  if (Last != nullptr && Last->Type == MESSAGING_DEVICE_PATH && Last->SubType == kMsgSata &&
      DevicePathNodeLength(Last) >= 10) {
    UINT16 Port = Le16At(Last, 4);
    UINT16 Multiplier = Le16At(Last, 6);
    if (Port > 0xFF || (Multiplier > 0xFF && Multiplier != kSataNoPortMultiplier)) {
      return EFI_UNSUPPORTED;
    }
    Info->Kind = kDeviceKindPort;
    Info->Port = (UINT8)Port;
    Info->PortMultiplierPort = Multiplier == kSataNoPortMultiplier ? 0 : (UINT8)Multiplier;
    return EFI_SUCCESS;
  }
  if (Last != nullptr && Last->Type == MESSAGING_DEVICE_PATH && Last->SubType == kMsgNvmeNamespace) {
    Info->Kind = kDeviceKindController;
    return EFI_SUCCESS;
  }
  Info->LongTimeout = Slow ? 1 : 0;
  UINTN Tail = DevicePathSize(BelowPci);  // the end node included
  if (Tail <= kDeviceBlockSize) {
    CopyBytes(Info->DeviceBlock, BelowPci, Tail);
  }
  return EFI_SUCCESS;
}
