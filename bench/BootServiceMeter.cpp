/*
 * Swaps four boot-service entries for static functions that count pool use or bypass the simulated
 * services, and puts the saved entries back on destruction. The entries carry no context argument,
 * so they find the meter through gMeter, which allows one meter at a time.
 */
#include "bench/BootServiceMeter.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "bench/StackProbe.h"

namespace perf {

namespace {

BootServiceMeter *gMeter = nullptr;

}  // namespace

BootServiceMeter::BootServiceMeter(sim::SimFirmware &Firmware, ServiceMode Mode)
    : table_(Firmware.BootServices()), mode_(Mode) {
  allocate_ = table_->AllocatePool;
  free_ = table_->FreePool;
  set_mem_ = table_->SetMem;
  copy_mem_ = table_->CopyMem;
  table_->AllocatePool = AllocateEntry;
  table_->FreePool = FreeEntry;
  table_->SetMem = SetMemEntry;
  table_->CopyMem = CopyMemEntry;
  gMeter = this;
}

BootServiceMeter::~BootServiceMeter() {
  table_->AllocatePool = allocate_;
  table_->FreePool = free_;
  table_->SetMem = set_mem_;
  table_->CopyMem = copy_mem_;
  for (void *Block : own_) {
    std::free(Block);
  }
  gMeter = nullptr;
}

void BootServiceMeter::StartWindow() {
  base_ = live_;
  // Starting the peak at the live count keeps peak_ at or above base_, so PeakBytes cannot wrap.
  // In Metering mode, with 1000 bytes live, allocating 300 and freeing them gives a peak of 300
  // and 0 held.
  peak_ = live_;
  allocations_ = 0;
}

EFI_STATUS EFIAPI BootServiceMeter::AllocateEntry(EFI_MEMORY_TYPE Type, UINTN Size, VOID **Buffer) {
  PERF_SAMPLE_STACK();
  BootServiceMeter &M = *gMeter;
  EFI_STATUS Status;
  if (M.mode_ == ServiceMode::Fast) {
    *Buffer = std::malloc(Size == 0 ? 1 : Size);
    if (*Buffer == nullptr) {
      return EFI_OUT_OF_RESOURCES;
    }
    // FreeEntry looks here to tell malloc's blocks from the simulated pool's; the destructor frees
    // what is left.
    M.own_.push_back(*Buffer);
    Status = EFI_SUCCESS;
  } else {
    Status = M.allocate_(Type, Size, Buffer);
    if (EFI_ERROR(Status)) {
      return Status;
    }
    M.sizes_[*Buffer] = Size;
  }
  M.allocations_++;
  M.live_ += Size;
  M.peak_ = std::max(M.peak_, M.live_);
  return Status;
}

EFI_STATUS EFIAPI BootServiceMeter::FreeEntry(VOID *Buffer) {
  PERF_SAMPLE_STACK();
  BootServiceMeter &M = *gMeter;
  if (M.mode_ == ServiceMode::Fast) {
    auto It = std::find(M.own_.begin(), M.own_.end(), Buffer);
    if (It != M.own_.end()) {
      M.own_.erase(It);
      std::free(Buffer);
      return EFI_SUCCESS;
    }
    return M.free_(Buffer);
  }
  // A block allocated before the meter was installed has no entry, so it is forwarded without
  // lowering live_, which never counted it.
  auto It = M.sizes_.find(Buffer);
  if (It != M.sizes_.end()) {
    M.live_ -= It->second;
    M.sizes_.erase(It);
  }
  return M.free_(Buffer);
}

VOID EFIAPI BootServiceMeter::SetMemEntry(VOID *Buffer, UINTN Size, UINT8 Value) {
  PERF_SAMPLE_STACK();
  if (gMeter->mode_ == ServiceMode::Metering) {
    gMeter->set_mem_(Buffer, Size, Value);
    return;
  }
  std::memset(Buffer, Value, Size);
}

VOID EFIAPI BootServiceMeter::CopyMemEntry(VOID *Destination, const VOID *Source, UINTN Length) {
  PERF_SAMPLE_STACK();
  if (gMeter->mode_ == ServiceMode::Metering) {
    gMeter->copy_mem_(Destination, Source, Length);
    return;
  }
  // CopyMem allows overlapping ranges, so memcpy would not do.
  std::memmove(Destination, Source, Length);
}

}  // namespace perf
