// Level 0 discovery and the supported security protocol list, computed from
// the drive's live state.
#include "sim/drive/DriveModel.h"
#include "sim/drive/ModelBytes.h"
#include "sim/drive/PinDigest.h"

namespace sim {

namespace {

// All descriptors together reach at most 204 bytes, header included, so they fit; AddDescriptor
// relies on this and checks no bound.
constexpr uint32_t kLevel0Size = 512;

struct Level0Builder {
  uint8_t Bytes[kLevel0Size];
  uint32_t Length;
};

// Appends a descriptor and returns its start, so the caller's D[4] is the first data byte.
// DataLength leaves out the 4-byte head: 0x0C takes 16 bytes. Bytes the caller doesn't set stay
// zero from BuildLevel0's initial fill.
uint8_t *AddDescriptor(Level0Builder *B, uint16_t Code, uint8_t DataLength) {
  uint8_t *D = B->Bytes + B->Length;
  ModelPutBe16(D, Code);
  D[2] = 0x10;  // version 1
  D[3] = DataLength;
  B->Length += 4u + DataLength;
  return D;
}

// 0 means there is no descriptor for this value, and AddSscDescriptor then adds nothing.
uint16_t SscFeatureCode(uint8_t Ssc) {
  switch (Ssc) {
    case kSscOpal2: return 0x0203;
    case kSscOpalite: return 0x0301;
    case kSscPyrite1: return 0x0302;
    case kSscPyrite2: return 0x0303;
    case kSscOpal1: return 0x0200;
    case kSscEnterprise: return 0x0100;
    default: return 0;
  }
}

void AddSscDescriptor(Level0Builder *B, const DriveModel *M, uint8_t Ssc) {
  uint16_t Code = SscFeatureCode(Ssc);
  if (Code == 0) return;
  uint8_t *D = AddDescriptor(B, Code, 0x10);
  ModelPutBe16(D + 4, M->Config.BaseComId);
  ModelPutBe16(D + 6, M->Config.NumComIds);
  if (Ssc == kSscOpal2) {
    D[8] = 0;  // range crossing allowed
    ModelPutBe16(D + 9, M->Config.LockingAdminCount);
    ModelPutBe16(D + 11, M->Config.LockingUserCount);
  }
  if (Ssc != kSscOpal1 && Ssc != kSscEnterprise) {
    D[13] = M->Config.InitialCPinSidIndicator;
    D[14] = M->Config.CPinSidRevertBehavior;
  }
}

}  // namespace

uint32_t BuildLevel0(const DriveModel *M, uint8_t *Out, uint32_t Capacity) {
  Level0Builder B;
  ModelZero(B.Bytes, sizeof(B.Bytes));
  // Descriptors start right after the 48-byte header.
  B.Length = 48;
  ModelPutBe32(B.Bytes + 4, 1);  // data structure revision

  const uint8_t Ssc = M->Config.Ssc;
  uint8_t *D = AddDescriptor(&B, 0x0001, 0x0C);  // TPer
  D[4] = 0x11;                                   // synchronous, streaming

  D = AddDescriptor(&B, 0x0002, 0x0C);  // Locking
  bool Enabled = M->LockingLifeCycle == 9;
  // A lock counts only while its enable is set: ReadLocked without ReadLockEnabled leaves the
  // drive reported as unlocked.
  bool Locked = Enabled && ((M->ReadLockEnabled && M->ReadLocked) || (M->WriteLockEnabled && M->WriteLocked));
  if (Ssc == kSscEnterprise) {
    // The Enterprise Locking SP is never inactive: locking is enabled once
    // any band has a lock enabled, and locked is any band locked.
    Enabled = false;
    // Drops the values worked out above from the life cycle, so the bands alone decide.
    Locked = false;
    for (uint32_t Band = 0; Band < kEnterpriseBands; Band++) {
      Enabled |= M->Ent.Band[Band].ReadLockEnabled || M->Ent.Band[Band].WriteLockEnabled;
      Locked |= EnterpriseRangeLocked(M, Band);
    }
  }
  // Bit 0 is always set, and bit 3 reports media encryption, which Pyrite lacks. Enabled and
  // locked, an Opal 2 drive gives 0x0F and a Pyrite one 0x07.
  D[4] = (uint8_t)(0x01 | (Enabled ? 0x02 : 0) | (Locked ? 0x04 : 0) | (SscIsPyrite(Ssc) ? 0 : 0x08));

  if (LockingSpHasGeometry(Ssc)) {
    D = AddDescriptor(&B, 0x0003, 0x1C);
    D[4] = 0x01;  // alignment required
    ModelPutBe32(D + 12, M->Config.LogicalBlockSize);
    ModelPutBe64(D + 16, 8);  // alignment granularity
    ModelPutBe64(D + 24, 0);  // lowest aligned LBA
  }

  // SSC descriptors in ascending order of feature code, as every
  // descriptor is; a second one is listed only.
  uint8_t Also = M->Config.AlsoListedSsc;
  // With Opal 2 (0x0203) as the main SSC, Opal 1 (0x0200) goes before it and Opalite (0x0301)
  // after. An SSC equal to the main one is not listed twice.
  bool AlsoFirst = Also != kSscNone && SscFeatureCode(Also) < SscFeatureCode(Ssc);
  if (AlsoFirst) AddSscDescriptor(&B, M, Also);
  AddSscDescriptor(&B, M, Ssc);
  if (Also != kSscNone && !AlsoFirst && Also != Ssc) AddSscDescriptor(&B, M, Also);

  if (M->Config.BlockSidFeature) {
    D = AddDescriptor(&B, 0x0402, 0x0C);
    const AuthorityRow &Sid = M->Authorities[kAuthSid];
    // Compares against the live SID row, so the bit follows a PIN change and clears again once the
    // PIN equals the MSID.
    bool SidDiffers = !PinMatches(Sid, M->Config.Msid, M->Config.MsidLength);
    D[4] = (uint8_t)((SidDiffers ? 0x01 : 0) | (M->SidBlocked ? 0x02 : 0));
    D[5] = M->BlockClearsOnHardwareReset ? 0x01 : 0;
  }

  if (M->Config.DataRemovalFeature) {
    D = AddDescriptor(&B, 0x0404, 0x20);
    D[5] = 0;  // no removal in progress
    D[6] = M->Config.SupportedMechanisms;
    // Six format bits, as many as there are removal times below.
    D[7] = (uint8_t)(M->Config.TimeFormatBits & 0x3F);
    for (int K = 0; K < 6; K++) ModelPutBe16(D + 8 + 2 * K, M->Config.RemovalTimes[K]);
  }

  // The length field doesn't count its own four bytes, so 204 bytes built gives 200. It is set
  // before the cut to Capacity, so a short read still shows the full length.
  ModelPutBe32(B.Bytes, B.Length - 4);
  uint32_t N = B.Length < Capacity ? B.Length : Capacity;
  ModelCopy(Out, B.Bytes, N);
  return N;
}

// Eight header bytes, then one byte per protocol: three protocols make 11 bytes. ProtocolCount
// must not exceed kMaxProtocols, the room in List. As in BuildLevel0, a small Capacity cuts the
// copy but not the count in the header.
uint32_t BuildProtocolList(const DriveModel *M, uint8_t *Out, uint32_t Capacity) {
  uint8_t List[8 + kMaxProtocols];
  ModelZero(List, sizeof(List));
  ModelPutBe16(List + 6, (uint16_t)M->Config.ProtocolCount);
  for (uint32_t I = 0; I < M->Config.ProtocolCount; I++) List[8 + I] = M->Config.Protocols[I];
  uint32_t Length = 8 + M->Config.ProtocolCount;
  uint32_t N = Length < Capacity ? Length : Capacity;
  ModelCopy(Out, List, N);
  return N;
}

}  // namespace sim
