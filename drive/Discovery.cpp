#include "drive/Discovery.h"

#include "comm/Transport.h"
#include "drive/StateQueries.h"
#include "platform/ByteOrder.h"
#include "platform/Firmware.h"
#include "records/StatusWords.h"

namespace {

constexpr UINTN kLengthFieldSize = 4;
constexpr UINTN kFirstDescriptor = 48;
constexpr UINTN kDescriptorHeaderSize = 4;
constexpr UINTN kGeometrySize = 32;

constexpr UINT16 kFeatureTper = 0x0001;
constexpr UINT16 kFeatureLocking = 0x0002;
constexpr UINT16 kFeatureGeometry = 0x0003;

// One descriptor as far as it lies inside both the buffer and the length it
// claims; a field is taken only when all of its bytes are inside.
struct Descriptor {
  const UINT8 *Bytes;
  UINTN Size;

  // Length is compared first so that Size - Length cannot wrap. With Size 20, Has(18, 2) holds
  // because 18 <= 18, while Has(18, 4) fails because 18 > 16.
  bool Has(UINTN Offset, UINTN Length) const { return Length <= Size && Offset <= Size - Length; }
};

void RecordSsc(DriveContext *Context, UINT16 Code, const Descriptor &D) {
  // Without its Base ComID an SSC cannot be spoken to, so it is not recorded.
  if (!D.Has(4, 4)) {
    return;
  }
  // When a response carries several SSC descriptors, each one overwrites these three fields, so
  // the last one in the response wins.
  Context->SscFeatureCode = Code;
  Context->BaseComId = ReadBe16(D.Bytes + 4);
  Context->NumberOfComIds = ReadBe16(D.Bytes + 6);
  if (Code != kFeatureOpalV2) {
    return;
  }
  if (D.Has(8, 1)) {
    Context->RangeCrossingBehavior = D.Bytes[8];
  }
  if (D.Has(9, 2)) {
    Context->AdminAuthorityCount = ReadBe16(D.Bytes + 9);
  }
  if (D.Has(11, 2)) {
    Context->UserAuthorityCount = ReadBe16(D.Bytes + 11);
  }
  if (D.Has(13, 1)) {
    Context->InitialCPinSidIndicator = D.Bytes[13];
  }
  if (D.Has(14, 1)) {
    Context->CPinSidRevertBehavior = D.Bytes[14];
  }
}

void RecordBlockSid(DriveContext *Context, const Descriptor &D) {
  // The code is stored before any length check, so even a descriptor with no payload marks the
  // feature as present.
  Context->BlockSidFeatureCode = kFeatureBlockSid;
  if (D.Has(4, 1)) {
    // Only the low two bits come from the drive; the upper six keep what the context had. An old
    // 0x84 and a new byte 0x03 give 0x87.
    Context->BlockSidState = (UINT8)((Context->BlockSidState & ~0x03u) | (D.Bytes[4] & 0x03u));
  }
  if (D.Has(5, 1)) {
    Context->BlockSidHardwareReset = (UINT8)((Context->BlockSidHardwareReset & ~0x01u) | (D.Bytes[5] & 0x01u));
  }
}

void RecordDataRemoval(DriveContext *Context, const Descriptor &D) {
  Context->DataRemovalFeatureCode = kFeatureDataRemoval;
  if (D.Has(5, 1)) {
    Context->DataRemovalProcessing = (UINT8)((Context->DataRemovalProcessing & ~0x01u) | (D.Bytes[5] & 0x01u));
  }
  if (D.Has(6, 1)) {
    Context->DataRemovalMechanisms = D.Bytes[6];
  }
  if (D.Has(7, 1)) {
    Context->DataRemovalTimeFormat = (UINT8)((Context->DataRemovalTimeFormat & ~0x3Fu) | (D.Bytes[7] & 0x3Fu));
  }
  // The six times are big-endian words at bytes 8, 10 and so on up to 18. Each is checked
  // separately, so a descriptor of 14 bytes fills the first three and leaves the rest unchanged.
  for (UINTN K = 0; K < 6; K++) {
    if (D.Has(8 + 2 * K, 2)) {
      Context->DataRemovalTime[K] = ReadBe16(D.Bytes + 8 + 2 * K);
    }
  }
}

void RecordDescriptor(DriveContext *Context, const Descriptor &D) {
  UINT16 Code = ReadBe16(D.Bytes);
  switch (Code) {
    case kFeatureTper:
      if (D.Has(4, 1)) {
        Context->TperFeatureFlags = D.Bytes[4];
      }
      break;
    case kFeatureLocking:
      if (D.Has(4, 1)) {
        Context->LockingFeatureFlags = D.Bytes[4];
      }
      break;
    case kFeatureGeometry:
      if (D.Has(0, kGeometrySize)) {
        CopyBytes(Context->GeometryDescriptor, D.Bytes, kGeometrySize);
      }
      break;
    case kFeatureEnterprise:
    case kFeatureOpalV2:
    case kFeatureOpalite:
    case kFeaturePyriteV1:
    case kFeaturePyriteV2:
      RecordSsc(Context, Code, D);
      break;
    case kFeatureBlockSid:
      RecordBlockSid(Context, D);
      break;
    case kFeatureDataRemoval:
      RecordDataRemoval(Context, D);
      break;
    default:
      break;
  }
}

}  // namespace

void ParseLevel0Discovery(DriveContext *Context, const UINT8 *Response, UINTN ResponseSize) {
  if (Context == nullptr || Response == nullptr || ResponseSize < kLengthFieldSize) {
    return;
  }
  UINT32 Length = ReadBe32(Response);
  // The length field does not count its own four bytes: a Length of 100 ends the data at 104. A
  // Length above ResponseSize - 4 is cut to ResponseSize before the addition, so the sum cannot
  // overflow.
  UINTN End = Length > ResponseSize - kLengthFieldSize ? ResponseSize : kLengthFieldSize + Length;
  // The first descriptor is examined even when End lies before it.
  UINTN Position = kFirstDescriptor;
  do {
    if (ResponseSize < kDescriptorHeaderSize || Position > ResponseSize - kDescriptorHeaderSize) {
      return;
    }
    // The length byte leaves out the four header bytes, so 0x10 claims 20. Claimed is therefore at
    // least 4, and the walk moves forward even over a zero length.
    UINTN Claimed = kDescriptorHeaderSize + Response[Position + 3];
    UINTN Inside = ResponseSize - Position;
    // A descriptor that claims more than the buffer holds is cut to what remains, and Has then
    // refuses the missing fields.
    RecordDescriptor(Context, Descriptor{Response + Position, Claimed < Inside ? Claimed : Inside});
    Position += Claimed;
  } while (Position < End);
}

EFI_STATUS RunLevel0Discovery(DriveContext *Context) {
  VOID *Buffer = nullptr;
  EFI_STATUS Status = AllocateBootPool(kLevel0ResponseSize, &Buffer);
  if (EFI_ERROR(Status)) {
    return EFI_OUT_OF_RESOURCES;
  }
  ZeroMem(Buffer, kLevel0ResponseSize);
  if (Context == nullptr) {
    (void)gBS->FreePool(Buffer);  // nothing was received into it
    return EFI_NOT_FOUND;
  }
  UINTN Transferred = 0;
  Status = Context->Interface->ReceiveData(Context->Interface, Context->MediaId, kDriveTimeout, kSecurityProtocolTcg,
                                           SwapComId(kLevel0ComId), kLevel0ResponseSize, Buffer, &Transferred);
  if (!EFI_ERROR(Status)) {
    // The full buffer size is passed, not Transferred. Bytes the drive did not deliver are still
    // zero from the fill above, and feature code 0 matches no case in RecordDescriptor.
    ParseLevel0Discovery(Context, (const UINT8 *)Buffer, kLevel0ResponseSize);
  }
  (void)gBS->FreePool(Buffer);  // discovery data is not secret; the pool's answer changes nothing
  return Status;
}

namespace {

// An Enterprise drive's words need its global-range answer: the drive is
// asked while none is cached. The words report whatever that leaves.
void AskGlobalRangeOnce(DriveContext *Context) {
  if (Context->SscFeatureCode == kFeatureEnterprise) {
    (void)QueryGlobalRangeState(Context);
  }
}

}  // namespace

UINT16 StatusWordOf(const DriveContext *Context) {
  if (Context == nullptr) {
    return 0;
  }
  // The three locking bits sit where the Locking feature descriptor has them.
  static_assert(DRIVE_STATUS_LOCKING_SUPPORTED == kLockingSupported && DRIVE_STATUS_LOCKING_ENABLED == kLockingEnabled &&
                    DRIVE_STATUS_LOCKED == kLocked,
                "status word bits follow the locking feature flags");
  UINT16 Word = (UINT16)(Context->LockingFeatureFlags & (kLockingSupported | kLockingEnabled | kLocked));
  if (Context->SscFeatureCode == kFeatureEnterprise) {
    // Locking enabled follows the global range, as last asked of the drive.
    Word = (UINT16)(DRIVE_STATUS_ENTERPRISE | (Context->LockingFeatureFlags & (kLockingSupported | kLocked)));
    if (Context->GlobalRangeState == kGlobalRangeLockingEnabled) {
      Word |= DRIVE_STATUS_LOCKING_ENABLED;
    }
  }
  if ((Context->BlockSidState & kSidAuthenticationBlocked) != 0) {
    Word |= DRIVE_STATUS_SID_BLOCKED;
  }
  return Word;
}

UINT32 CapabilityWordOf(const DriveContext *Context) {
  if ((StatusWordOf(Context) & DRIVE_STATUS_LOCKING_ENABLED) == 0) {
    return DRIVE_CAPABILITY_ALWAYS;
  }
  UINT32 Word = DRIVE_CAPABILITY_ALWAYS | DRIVE_CAPABILITY_LOCKING_ENABLED;
  // An Enterprise drive has no User1 to report on.
  if (Context->SscFeatureCode == kFeatureEnterprise) {
    return Word;
  }
  if (Context->UserPasswordState == kUserPasswordEnabled) {
    Word |= DRIVE_CAPABILITY_USER_ENABLED;
  } else if (Context->UserPasswordState == kUserPasswordUnknown) {
    Word |= DRIVE_CAPABILITY_USER_UNKNOWN;
  }
  return Word;
}

UINT16 ComputeStatusWord(StorageDeviceRecord *Record, UINT32 Kind) {
  DriveContext *Context = nullptr;
  if (EFI_ERROR(ContextDispatch(Record, Kind, &Context))) {
    return 0;
  }
  AskGlobalRangeOnce(Context);
  return StatusWordOf(Context);
}

EFI_STATUS ComputeCapabilityWord(StorageDeviceRecord *Record, UINT32 Kind, UINT32 *Capabilities) {
  DriveContext *Context = nullptr;
  EFI_STATUS Status = ContextDispatch(Record, Kind, &Context);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  if (Capabilities == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  AskGlobalRangeOnce(Context);
  *Capabilities = CapabilityWordOf(Context);
  return EFI_SUCCESS;
}
