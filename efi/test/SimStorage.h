// The simulated drive as the platform's storage driver would present it: a
// drive model behind an EFI_STORAGE_SECURITY_COMMAND_PROTOCOL and an
// EFI_BLOCK_IO_PROTOCOL on a handle of its own. The blocks are a small RAM
// disk that refuses reads and writes while the model's global range is
// locked, so a lock shows where an operating system would see it.
#pragma once

#include "platform/BlockIo.h"
#include "platform/StorageSecurityCommand.h"
#include "records/DeviceRecords.h"
#include "sim/drive/DriveModel.h"
#include "sim/drive/SecurityInterface.h"

constexpr UINT32 kSimDiskBlockSize = 512;
constexpr UINT32 kSimDiskBlocks = 8;

struct SimDisk {
  sim::DriveModel *Model;
  // Kinds 1 and 3 hand out this interface; kind 2 embeds its own in Entry.
  sim::SimSecurityInterface Security;
  // Kind 2 only: the device entry on a controller record's list.
  ControllerDeviceEntry Entry;
  EFI_BLOCK_IO_PROTOCOL BlockIo;
  EFI_BLOCK_IO_MEDIA Media;
  UINT8 Blocks[kSimDiskBlocks * kSimDiskBlockSize];
  EFI_HANDLE Handle;
  UINTN TraceShown;  // bytes of the model's trace already printed
  const char *Name;  // prefix of its trace lines
};

// Allocates a disk with a fresh model; MediaId goes to both the model and
// the block media. The handle is not created yet.
[[nodiscard]] EFI_STATUS CreateSimDisk(const sim::ModelConfig *Config, const char *Name, SimDisk **Disk);

// Creates the disk's handle with the security command protocol (the
// embedded one of Entry when Embedded) and the block I/O protocol.
[[nodiscard]] EFI_STATUS InstallSimDisk(SimDisk *Disk, BOOLEAN Embedded);

// Prints what the model traced since the last call, one "  Name| " line each.
void ShowSimDiskTrace(SimDisk *Disk);

// Prints what every disk made so far traced and has not shown yet: called
// before anything else is printed, so the lines keep the order of events.
void ShowAllSimDiskTraces();

// What Level 0 discovery would report as the global range's lock.
BOOLEAN SimDiskLocked(const SimDisk *Disk);
