/*
 * Serves a RAM disk and a drive model through the two protocols a storage driver would publish.
 * CreateSimDisk builds the model and fills the protocol tables, and InstallSimDisk then puts them
 * on a new handle. Callers pass back just the protocol pointer, from which the transfer callbacks
 * find their SimDisk. Security commands go on to the model, while block transfers ask the model
 * whether the range is locked and then copy to or from Blocks. Traces are printed by way of
 * gDisks, which CreateSimDisk fills.
 */
#include "efi/test/SimStorage.h"

#include "efi/test/Console.h"
#include "platform/Firmware.h"
#include "platform/Guids.h"

namespace {

constexpr UINTN kMaxDisks = 8;
SimDisk *gDisks[kMaxDisks];
UINTN gDiskCount;

// Steps back twice, from the protocol to the ControllerDeviceEntry around it and from there to the
// SimDisk. This holds only for the protocol embedded in Entry; the one in Security lies elsewhere
// in the disk and would lead to a wrong address.
SimDisk *DiskOfEntry(EFI_STORAGE_SECURITY_COMMAND_PROTOCOL *This) {
  UINT8 *Entry = (UINT8 *)This - offsetof(ControllerDeviceEntry, StorageSecurity);
  return (SimDisk *)(Entry - offsetof(SimDisk, Entry));
}

EFI_STATUS EFIAPI EntryReceive(EFI_STORAGE_SECURITY_COMMAND_PROTOCOL *This, UINT32 MediaId, UINT64 Timeout,
                               UINT8 ProtocolId, UINT16 SpecificData, UINTN BufferSize, VOID *Buffer,
                               UINTN *TransferSize) {
  return sim::ModelReceive(DiskOfEntry(This)->Model, MediaId, Timeout, ProtocolId, SpecificData, BufferSize, Buffer,
                           TransferSize);
}

EFI_STATUS EFIAPI EntrySend(EFI_STORAGE_SECURITY_COMMAND_PROTOCOL *This, UINT32 MediaId, UINT64 Timeout,
                            UINT8 ProtocolId, UINT16 SpecificData, UINTN BufferSize, VOID *Buffer) {
  return sim::ModelSend(DiskOfEntry(This)->Model, MediaId, Timeout, ProtocolId, SpecificData, BufferSize, Buffer);
}

SimDisk *DiskOfBlockIo(EFI_BLOCK_IO_PROTOCOL *This) { return (SimDisk *)((UINT8 *)This - offsetof(SimDisk, BlockIo)); }

// A locked range fails the transfer the way a drive's data protection error
// reaches a block driver.
EFI_STATUS CheckTransfer(SimDisk *Disk, UINT32 MediaId, EFI_LBA Lba, UINTN BufferSize, VOID *Buffer,
                         BOOLEAN Locked) {
  if (Buffer == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  if (MediaId != Disk->Media.MediaId) {
    return EFI_MEDIA_CHANGED;
  }
  if (BufferSize % kSimDiskBlockSize != 0) {
    return EFI_BAD_BUFFER_SIZE;
  }
  UINTN Count = BufferSize / kSimDiskBlockSize;
  // Subtracting from the disk size, rather than adding Lba and Count, keeps a huge Lba from
  // wrapping round below the limit. With 8 blocks, 1024 bytes at Lba 6 give a Count of 2 with 2
  // blocks left and pass; at Lba 7 only 1 is left and the request fails.
  if (Lba > kSimDiskBlocks || Count > kSimDiskBlocks - Lba) {
    return EFI_INVALID_PARAMETER;
  }
  // The lock is looked at last, so a malformed request reports its own error even on a locked
  // disk.
  return Locked ? EFI_DEVICE_ERROR : EFI_SUCCESS;
}

EFI_STATUS EFIAPI BlockReset(EFI_BLOCK_IO_PROTOCOL *This, BOOLEAN ExtendedVerification) { return EFI_SUCCESS; }

EFI_STATUS EFIAPI BlockRead(EFI_BLOCK_IO_PROTOCOL *This, UINT32 MediaId, EFI_LBA Lba, UINTN BufferSize,
                            VOID *Buffer) {
  SimDisk *Disk = DiskOfBlockIo(This);
  // Reads and writes ask the model separately, so a range that refuses only writes can still be
  // read.
  EFI_STATUS Status = CheckTransfer(Disk, MediaId, Lba, BufferSize, Buffer, sim::ModelReadsRefused(Disk->Model) ? TRUE : FALSE);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  CopyBytes(Buffer, Disk->Blocks + Lba * kSimDiskBlockSize, BufferSize);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI BlockWrite(EFI_BLOCK_IO_PROTOCOL *This, UINT32 MediaId, EFI_LBA Lba, UINTN BufferSize,
                             VOID *Buffer) {
  SimDisk *Disk = DiskOfBlockIo(This);
  EFI_STATUS Status = CheckTransfer(Disk, MediaId, Lba, BufferSize, Buffer, sim::ModelWritesRefused(Disk->Model) ? TRUE : FALSE);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  CopyBytes(Disk->Blocks + Lba * kSimDiskBlockSize, Buffer, BufferSize);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI BlockFlush(EFI_BLOCK_IO_PROTOCOL *This) { return EFI_SUCCESS; }

}  // namespace

EFI_STATUS CreateSimDisk(const sim::ModelConfig *Config, const char *Name, SimDisk **Disk) {
  *Disk = nullptr;
  SimDisk *D = nullptr;
  EFI_STATUS Status = AllocateBootPool(sizeof(SimDisk), (VOID **)&D);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  ZeroMem(D, sizeof(SimDisk));
  Status = AllocateBootPool(sizeof(sim::DriveModel), (VOID **)&D->Model);
  if (EFI_ERROR(Status)) {
    (void)gBS->FreePool(D);  // the test stops here anyway
    return Status;
  }
  sim::ModelInit(D->Model, Config);
  sim::InitSecurityInterface(&D->Security, D->Model);
  // A link pointing at itself is a valid empty list until the entry is put on a controller
  // record's list.
  D->Entry.Link.ForwardLink = &D->Entry.Link;
  D->Entry.Link.BackLink = &D->Entry.Link;
  D->Entry.StorageSecurity.ReceiveData = EntryReceive;
  D->Entry.StorageSecurity.SendData = EntrySend;
  D->Media.MediaId = Config->MediaId;
  D->Media.MediaPresent = TRUE;
  D->Media.BlockSize = kSimDiskBlockSize;
  D->Media.IoAlign = 1;
  D->Media.LastBlock = kSimDiskBlocks - 1;
  D->BlockIo.Revision = 0x00010000;
  D->BlockIo.Media = &D->Media;
  D->BlockIo.Reset = BlockReset;
  D->BlockIo.ReadBlocks = BlockRead;
  D->BlockIo.WriteBlocks = BlockWrite;
  D->BlockIo.FlushBlocks = BlockFlush;
  D->Name = Name;
  // A ninth disk would still work but is not entered here, so ShowAllSimDiskTraces would pass over
  // it.
  if (gDiskCount < kMaxDisks) {
    gDisks[gDiskCount++] = D;
  }
  *Disk = D;
  return EFI_SUCCESS;
}

EFI_STATUS InstallSimDisk(SimDisk *Disk, BOOLEAN Embedded) {
  VOID *Security = Embedded ? (VOID *)&Disk->Entry.StorageSecurity : (VOID *)&Disk->Security.Protocol;
  // A null handle makes the firmware create a new one, so the entry's DeviceHandle can be set only
  // after the call.
  Disk->Handle = nullptr;
  EFI_STATUS Status = gBS->InstallMultipleProtocolInterfaces(&Disk->Handle, &gEfiStorageSecurityCommandProtocolGuid,
                                                             Security, &gEfiBlockIoProtocolGuid, &Disk->BlockIo,
                                                             nullptr);
  Disk->Entry.DeviceHandle = Disk->Handle;
  return Status;
}

void ShowSimDiskTrace(SimDisk *Disk) {
  const sim::TextLog &Trace = Disk->Model->Trace;
  // The trace drops its older half when full; then start over from what is left.
  if (Trace.Length < Disk->TraceShown) {
    Disk->TraceShown = 0;
  }
  char Line[160];
  UINTN N = 0;
  for (UINTN I = Disk->TraceShown; I < Trace.Length; I++) {
    char C = Trace.Text[I];
    // Characters past the 159th of a line are dropped, which leaves room for the NUL.
    if (C != '\n' && N < sizeof(Line) - 1) {
      Line[N++] = C;
    }
    if (C == '\n') {
      Line[N] = 0;
      Print("  ");
      Print(Disk->Name);
      Print("| ");
      PrintLine(Line);
      N = 0;
      // Moves on only past a complete line, so an unfinished one is read again from its start on
      // the next call.
      Disk->TraceShown = I + 1;
    }
  }
}

void ShowAllSimDiskTraces() {
  for (UINTN I = 0; I < gDiskCount; I++) {
    ShowSimDiskTrace(gDisks[I]);
  }
}

// Refusing either direction is enough to count as locked.
BOOLEAN SimDiskLocked(const SimDisk *Disk) {
  return sim::ModelReadsRefused(Disk->Model) || sim::ModelWritesRefused(Disk->Model) ? TRUE : FALSE;
}
