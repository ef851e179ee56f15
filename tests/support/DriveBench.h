// The shared end-to-end bench: a simulated firmware, simulated drives and
// the storage driver's record of each drive, as a platform's storage driver
// would hand it over.
//
//   DriveBench Bench;                          // one Opal 2 drive, kind 1
//   ASSERT_EQ(Bench.BringUp(), EFI_SUCCESS);   // BringUpDrive on its record
//   ... run an operation on Bench.Context() ...
//   EXPECT_TRUE(Bench.Clean());                // the after-every-scenario checks
//
// Every bench starts the driver from scratch: the shared session records and
// the driver-wide state are forgotten, so no test sees another's pool.
// When a test fails, the bench prints each drive's trace.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/BlockIo.h"
#include "records/DeviceRecords.h"
#include "records/DriveContext.h"
#include "sim/SimDrive.h"
#include "sim/SimFirmware.h"

namespace bench {

class DriveBench {
 public:
  // No drive: add them with AddDrive.
  DriveBench();
  // One drive of the given configuration, named by a record of Kind.
  explicit DriveBench(const sim::DriveConfig &Config, UINT32 Kind = kDeviceKindPort);
  ~DriveBench();
  DriveBench(const DriveBench &) = delete;
  DriveBench &operator=(const DriveBench &) = delete;

  // Adds a drive and its record; returns its index.
  size_t AddDrive(const sim::DriveConfig &Config, UINT32 Kind = kDeviceKindPort);

  sim::SimFirmware &Firmware() { return Firmware_; }
  sim::SimDrive &Drive(size_t Index = 0);
  StorageDeviceRecord *Record(size_t Index = 0);
  UINT32 Kind(size_t Index = 0) const;
  // Where the drive's per-drive protocols go: the device handle, on which
  // kinds 1 and 2 carry the storage security command protocol.
  EFI_HANDLE DriveHandle(size_t Index = 0);
  EFI_HANDLE ControllerHandle(size_t Index = 0);  // kinds 1 and 2

  // The kind-specific records, for tests that change a field (kind must match).
  PortDeviceRecord &PortRecord(size_t Index = 0);
  DirectDeviceRecord &DirectRecord(size_t Index = 0);

  // BringUpDrive on the drive's record.
  EFI_STATUS BringUp(size_t Index = 0);
  // The context bring-up recorded in the record; null before.
  DriveContext *Context(size_t Index = 0);
  // Power cycle of the drive (the driver keeps its context, as across S3).
  void PowerCycle(size_t Index = 0);

  // Pool blocks live now count as set-up from here on: call after set-up
  // that allocates for good (driver entry, attach).
  void TakeAllocationSnapshot();

  // The after-every-scenario checks: no protocol violation on any drive, no
  // session left open on any drive, no refused firmware call, and nothing
  // allocated since the snapshot still allocated except the SessionState,
  // the ComBuffer and each drive's context with its Msid buffer.
  ::testing::AssertionResult Clean();
  // The same checks one by one.
  ::testing::AssertionResult NoViolations();
  ::testing::AssertionResult NoOpenSession();
  ::testing::AssertionResult NoRefusedCall();
  ::testing::AssertionResult NoLeak();

  // Every drive's decoded conversation.
  std::string Traces();

 private:
  struct Slot;
  Slot &At(size_t Index);
  const Slot &At(size_t Index) const;
  void Build(Slot &S);
  std::vector<const sim::SimDrive *> Drives() const;

  sim::SimFirmware Firmware_;
  std::vector<std::unique_ptr<Slot>> Slots_;
  std::vector<const void *> Snapshot_;
  int FirstResultPart_ = 0;
};

// Hex dump for failure messages: "0a 1b ...".
std::string Hex(const void *Data, size_t Length);
std::string Hex(const std::vector<uint8_t> &Bytes);

}  // namespace bench
