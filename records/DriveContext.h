// One DriveContext per attached drive: how to reach it, what its Level 0
// discovery reported, its MSID, the cached User1 answer and, on an
// Enterprise drive, the cached global-range answer.
#pragma once

#include "platform/StorageSecurityCommand.h"
#include "platform/Uefi.h"

// LockingFeatureFlags bits (Locking feature descriptor byte 4).
constexpr UINT8 kLockingSupported = 0x01;
constexpr UINT8 kLockingEnabled = 0x02;
constexpr UINT8 kLocked = 0x04;

// SSC feature codes that discovery records.
constexpr UINT16 kFeatureEnterprise = 0x0100;
constexpr UINT16 kFeatureOpalV2 = 0x0203;
constexpr UINT16 kFeatureOpalite = 0x0301;
constexpr UINT16 kFeaturePyriteV1 = 0x0302;
constexpr UINT16 kFeaturePyriteV2 = 0x0303;
constexpr UINT16 kFeatureBlockSid = 0x0402;
constexpr UINT16 kFeatureDataRemoval = 0x0404;

// BlockSidState bits (Block SID feature descriptor byte 4): the SID PIN is
// no longer the MSID; SID authentication is blocked.
constexpr UINT8 kSidValueStateChanged = 0x01;
constexpr UINT8 kSidAuthenticationBlocked = 0x02;

// Whose password a Locking SP session is opened with: Admin1's or User1's.
enum PasswordAuthority : UINT8 {
  kUser1Password = 0,
  kAdmin1Password = 1,
};

// UserPasswordState values.
constexpr UINT32 kUserPasswordUnknown = 0;
constexpr UINT32 kUserPasswordEnabled = 1;
constexpr UINT32 kUserPasswordDisabled = 2;

constexpr UINT32 kMsidBufferSize = 256;

// GlobalRangeState values (Enterprise drives).
constexpr UINT32 kGlobalRangeNotQueried = 0;
constexpr UINT32 kGlobalRangeLockingEnabled = 1;
constexpr UINT32 kGlobalRangeLockingDisabled = 2;

struct DriveContext {
  EFI_STORAGE_SECURITY_COMMAND_PROTOCOL *Interface;
  UINT8 TperFeatureFlags;
  UINT8 LockingFeatureFlags;
  UINT32 UserPasswordState;
  UINT8 GeometryDescriptor[32];
  UINT16 SscFeatureCode;
  UINT16 BaseComId;
  UINT16 NumberOfComIds;
  UINT8 RangeCrossingBehavior;
  UINT16 AdminAuthorityCount;
  UINT16 UserAuthorityCount;
  UINT8 InitialCPinSidIndicator;
  UINT8 CPinSidRevertBehavior;
  UINT16 BlockSidFeatureCode;
  UINT8 BlockSidState;
  UINT8 BlockSidHardwareReset;
  UINT16 DataRemovalFeatureCode;
  UINT8 DataRemovalProcessing;
  UINT8 DataRemovalMechanisms;
  UINT8 DataRemovalTimeFormat;
  UINT16 DataRemovalTime[6];
  UINT16 ComIdExtension;
  UINT32 MsidLength;
  UINT8 *Msid;  // kMsidBufferSize bytes, MSID PIN stored byte-reversed
  UINT32 MaxComPacketSize;
  UINT32 MediaId;
  // Enterprise drives only: whether locking is enabled on the global range,
  // as last asked of the drive or set by provisioning.
  UINT32 GlobalRangeState;
  // Enterprise drives only: nonzero once this attach moved BandMaster0's PIN
  // off the MSID, so that the MSID is no longer worth a try.
  UINT8 MsidRetired;
};
