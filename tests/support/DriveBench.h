// The bench of the drive-level end-to-end tests: the simulated platform's
// drives and the storage driver's record of each, handed straight to the
// drive layer without the driver's entry point.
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

#include "records/DeviceRecords.h"
#include "records/DriveContext.h"
#include "sim/HexText.h"
#include "sim/SimPlatform.h"

namespace testsupport {

class DriveBench {
 public:
  // No drive: add them with AddDrive.
  DriveBench();
  // One drive of the given configuration, named by a record of Kind.
  explicit DriveBench(const sim::DriveConfig &Config, UINT32 Kind = kDeviceKindPort);
  ~DriveBench();
  DriveBench(const DriveBench &) = delete;
  DriveBench &operator=(const DriveBench &) = delete;

  // Adds a drive and its record (the simulated storage driver's, on a PCI
  // function of its own); returns its index.
  size_t AddDrive(const sim::DriveConfig &Config, UINT32 Kind = kDeviceKindPort);

  sim::SimFirmware &Firmware() { return Platform_.Firmware(); }
  sim::SimDrive &Drive(size_t Index = 0);
  StorageDeviceRecord *Record(size_t Index = 0);
  UINT32 Kind(size_t Index = 0) const;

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
  // allocated since the snapshot still allocated beyond what the driver
  // keeps on purpose (the session records, each drive's context with its
  // Msid buffer).
  ::testing::AssertionResult Clean();
  // The same checks one by one.
  ::testing::AssertionResult NoViolations();
  ::testing::AssertionResult NoOpenSession();
  ::testing::AssertionResult NoRefusedCall();
  ::testing::AssertionResult NoLeak();

  // Every drive's decoded conversation.
  std::string Traces() { return Platform_.Traces(); }

 private:
  sim::SimStorage &Storage() { return Platform_.Storage(); }
  size_t Checked(size_t Index) const;
  std::string Leaks();

  sim::SimPlatform Platform_;
  std::vector<const void *> Snapshot_;
  int FirstResultPart_ = 0;
};

using sim::Hex;

}  // namespace testsupport
