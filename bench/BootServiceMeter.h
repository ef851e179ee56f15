// Interposes on the pool and memory services of the simulated firmware's
// boot-services table, the way the driver reaches them (through gBS).
//
// Metering: every AllocatePool and FreePool is forwarded to the simulated
// pool and the bytes live are tracked, so a window around one operation
// gives its peak pool use. Fast: the pool is plain malloc and SetMem/CopyMem
// are memset/memmove, as cheap as real firmware makes them, so that timing
// the driver does not time the simulated firmware's bookkeeping. Blocks the
// simulated pool handed out before go back to it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <unordered_map>
#include <vector>

#include "platform/SystemTable.h"
#include "sim/SimFirmware.h"

namespace perf {

enum class ServiceMode { Metering, Fast };

class BootServiceMeter {
 public:
  BootServiceMeter(sim::SimFirmware &Firmware, ServiceMode Mode);
  ~BootServiceMeter();  // puts the simulated firmware's entries back
  BootServiceMeter(const BootServiceMeter &) = delete;
  BootServiceMeter &operator=(const BootServiceMeter &) = delete;

  // Peak and counts from now on, against the bytes live now.
  void StartWindow();
  size_t PeakBytes() const { return peak_ - base_; }
  long long HeldBytes() const { return (long long)live_ - (long long)base_; }
  uint64_t Allocations() const { return allocations_; }
  size_t LiveBytes() const { return live_; }

 private:
  static EFI_STATUS EFIAPI AllocateEntry(EFI_MEMORY_TYPE Type, UINTN Size, VOID **Buffer);
  static EFI_STATUS EFIAPI FreeEntry(VOID *Buffer);
  static VOID EFIAPI SetMemEntry(VOID *Buffer, UINTN Size, UINT8 Value);
  static VOID EFIAPI CopyMemEntry(VOID *Destination, const VOID *Source, UINTN Length);

  EFI_BOOT_SERVICES *table_;
  ServiceMode mode_;
  EFI_ALLOCATE_POOL allocate_;
  EFI_FREE_POOL free_;
  EFI_SET_MEM set_mem_;
  EFI_COPY_MEM copy_mem_;
  std::unordered_map<void *, size_t> sizes_;  // metering
  std::vector<void *> own_;                   // fast: blocks from malloc
  size_t live_ = 0;
  size_t base_ = 0;
  size_t peak_ = 0;
  uint64_t allocations_ = 0;
};

}  // namespace perf
