// EFI_BLOCK_IO_PROTOCOL and its media record; the system reads only MediaId.
#pragma once

#include "platform/Uefi.h"

// Firmware owns this record, so member order and widths must match its binary layout. The five
// one-byte flags end at offset 8, and three padding bytes then bring BlockSize to 12.
struct EFI_BLOCK_IO_MEDIA {
  UINT32 MediaId;
  BOOLEAN RemovableMedia;
  BOOLEAN MediaPresent;
  BOOLEAN LogicalPartition;
  BOOLEAN ReadOnly;
  BOOLEAN WriteCaching;
  UINT32 BlockSize;
  UINT32 IoAlign;
  // IoAlign ends at offset 20, so four padding bytes put this 64-bit field at 24.
  EFI_LBA LastBlock;
  EFI_LBA LowestAlignedLba;
  UINT32 LogicalBlocksPerPhysicalBlock;
  UINT32 OptimalTransferLengthGranularity;
};
static_assert(offsetof(EFI_BLOCK_IO_MEDIA, BlockSize) == 12, "block media layout");
static_assert(offsetof(EFI_BLOCK_IO_MEDIA, LastBlock) == 24, "block media layout");
static_assert(sizeof(EFI_BLOCK_IO_MEDIA) == 48, "block media layout");

// Declared ahead because the function types below take a pointer to the structure that holds them.
struct EFI_BLOCK_IO_PROTOCOL;

typedef EFI_STATUS(EFIAPI *EFI_BLOCK_RESET)(EFI_BLOCK_IO_PROTOCOL *This, BOOLEAN ExtendedVerification);
typedef EFI_STATUS(EFIAPI *EFI_BLOCK_READ)(EFI_BLOCK_IO_PROTOCOL *This, UINT32 MediaId, EFI_LBA Lba,
                                           UINTN BufferSize, VOID *Buffer);
typedef EFI_STATUS(EFIAPI *EFI_BLOCK_WRITE)(EFI_BLOCK_IO_PROTOCOL *This, UINT32 MediaId, EFI_LBA Lba,
                                            UINTN BufferSize, VOID *Buffer);
typedef EFI_STATUS(EFIAPI *EFI_BLOCK_FLUSH)(EFI_BLOCK_IO_PROTOCOL *This);

struct EFI_BLOCK_IO_PROTOCOL {
  UINT64 Revision;
  // A pointer into the driver's own record, not a snapshot: RecordMediaId follows it on every call
  // and so picks up a changed MediaId.
  EFI_BLOCK_IO_MEDIA *Media;
  EFI_BLOCK_RESET Reset;
  EFI_BLOCK_READ ReadBlocks;
  EFI_BLOCK_WRITE WriteBlocks;
  EFI_BLOCK_FLUSH FlushBlocks;
};
static_assert(offsetof(EFI_BLOCK_IO_PROTOCOL, Media) == 8, "block I/O layout");
// Six members of eight bytes each; dropping or reordering one would make calls land on the wrong
// function.
static_assert(sizeof(EFI_BLOCK_IO_PROTOCOL) == 48, "block I/O layout");
