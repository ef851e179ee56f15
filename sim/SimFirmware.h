// A simulated UEFI firmware for host tests: a real EFI_SYSTEM_TABLE and
// EFI_BOOT_SERVICES whose entries are thin EFIAPI trampolines into this
// object. It refuses what real firmware refuses (unknown handles, mismatched
// interfaces, a second install of the same protocol, bad pool types) and logs
// every refusal, so tests can assert that the driver made no wrong call.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/SystemTable.h"

namespace sim {

struct PoolAllocation {
  void *Address;
  size_t Size;
  EFI_MEMORY_TYPE Type;
  uint64_t Sequence;  // 1 for the first allocation since construction
};

class SimFirmware {
 public:
  // Builds the tables and records them as the driver's system table
  // (RecordSystemTable) and resets the virtual PM timer. Only one instance
  // exists at a time (a second one aborts).
  SimFirmware();
  ~SimFirmware();
  SimFirmware(const SimFirmware &) = delete;
  SimFirmware &operator=(const SimFirmware &) = delete;

  static SimFirmware *Current();

  EFI_SYSTEM_TABLE *SystemTable();
  EFI_BOOT_SERVICES *BootServices();
  void SetRevision(uint32_t Revision);  // Hdr.Revision of the system table (default 2.70)

  // Calls refused or not implemented, one line each.
  const std::vector<std::string> &Errors() const;
  void ClearErrors();
  void LogError(const std::string &Line);  // for the rest of the simulated platform

  // Pool. New memory is filled with 0xAF so a missing zero fill shows.
  std::vector<PoolAllocation> LiveAllocations() const;
  size_t LiveAllocationCount() const;
  uint64_t AllocationCount() const;  // AllocatePool calls that succeeded
  uint64_t AllocationAttempts() const;
  // The Nth AllocatePool attempt from now (1 = the next) fails with
  // EFI_OUT_OF_RESOURCES; 0 disarms.
  // LocateHandleBuffer and ProtocolsPerHandle allocate their result from the
  // pool too, so they count as attempts and can be failed the same way.
  void FailAllocationAttempt(uint64_t N);
  // Called with each block's bytes just before it is freed (secret scans).
  void SetFreeObserver(std::function<void(const PoolAllocation &, const uint8_t *)> Observer);

  // Handle database.
  EFI_HANDLE CreateHandle();  // an empty handle the test can install on
  bool HandleExists(EFI_HANDLE Handle) const;
  bool HasProtocol(EFI_HANDLE Handle, const EFI_GUID &Guid) const;
  void *ProtocolInterface(EFI_HANDLE Handle, const EFI_GUID &Guid) const;  // null if absent
  // Direct install/uninstall for test set-up (same checks as the services).
  EFI_STATUS Install(EFI_HANDLE *Handle, const EFI_GUID &Guid, void *Interface);
  EFI_STATUS Uninstall(EFI_HANDLE Handle, const EFI_GUID &Guid, void *Interface);

  // Events. Notify functions run at their own TPL (queued while the current
  // TPL is at or above it, as real firmware does).
  void SignalEventGroup(const EFI_GUID &Group);  // runs each member's notify
  // A timer tick: every armed timer event is signalled (a relative one
  // once). Timers have no duration here.
  void TimerTick();
  // Whether Agent (any agent, when null) holds the protocol by driver.
  bool OpenByDriver(EFI_HANDLE Handle, const EFI_GUID &Guid, EFI_HANDLE Agent = nullptr) const;
  size_t OpenEventCount() const;
  EFI_TPL CurrentTpl() const;

  // Counts of boot-service calls by name ("AllocatePool", "OpenProtocol", ...).
  uint64_t CallCount(const std::string &Service) const;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace sim
