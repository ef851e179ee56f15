// The entry sequence and the ReadyToBoot event, on the simulated firmware
// without any drive.
#include <gtest/gtest.h>

#include "firmware/DriverEntry.h"
#include "firmware/DriverState.h"
#include "firmware/Guids.h"
#include "tests/support/PlatformBench.h"

namespace {

// Matches only a block that starts exactly at Address, not one that contains it. The result points
// into Live, so the caller's vector must outlive it unchanged; nullptr means no live block starts
// there.
const sim::PoolAllocation *FindAllocation(const std::vector<sim::PoolAllocation> &Live, const void *Address) {
  for (const sim::PoolAllocation &A : Live) {
    if (A.Address == Address) {
      return &A;
    }
  }
  return nullptr;
}

// Turns a failed lookup into nullptr, so the allocation table below can use the result as a plain
// installed-or-not test.
DriveRegistrationProtocol *LocateRegistration(sim::SimFirmware &Firmware) {
  DriveRegistrationProtocol *Registration = nullptr;
  if (EFI_ERROR(Firmware.BootServices()->LocateProtocol(&gDriveRegistrationProtocolGuid, nullptr,
                                                        (VOID **)&Registration))) {
    return nullptr;
  }
  return Registration;
}

TEST(DriverEntry, FreshFirmware_InstallsRegistrationAllocatesSmmBuffersAndArmsEndOfDxe) {
  testsupport::PlatformBench Bench;
  ASSERT_EQ(Bench.Boot(), EFI_SUCCESS);

  DriveRegistrationProtocol *Registration = LocateRegistration(Bench.Firmware());
  ASSERT_NE(Registration, nullptr);
  EXPECT_EQ(Registration->AttachDevice, &AttachDevice);
  EXPECT_EQ(Registration->DetachDevice, &DetachDevice);

  std::vector<sim::PoolAllocation> Live = Bench.Firmware().LiveAllocations();
  // The entry sequence may leave exactly three blocks live: the protocol interface, the comm
  // buffer and the reserved buffer. A fourth would be a leak or a new allocation to account for
  // here.
  ASSERT_EQ(Live.size(), 3u);
  const sim::PoolAllocation *Interface = FindAllocation(Live, Registration);
  ASSERT_NE(Interface, nullptr);
  // 16 bytes hold just the two 8-byte function pointers compared above.
  EXPECT_EQ(Interface->Size, 16u);
  EXPECT_EQ(Interface->Type, EfiBootServicesData);
  const sim::PoolAllocation *Comm = FindAllocation(Live, gDriver.SmmCommBuffer);
  ASSERT_NE(Comm, nullptr);
  EXPECT_EQ(Comm->Size, 9456u);
  // Runtime services data, like the reserved type below, is not given to the OS as free memory
  // after ExitBootServices; boot services data is.
  EXPECT_EQ(Comm->Type, EfiRuntimeServicesData);
  const sim::PoolAllocation *Reserved = FindAllocation(Live, gDriver.SmmReservedBuffer);
  ASSERT_NE(Reserved, nullptr);
  EXPECT_EQ(Reserved->Size, 512u);
  EXPECT_EQ(Reserved->Type, EfiReservedMemoryType);

  EXPECT_EQ(Bench.Firmware().OpenEventCount(), 1u);  // EndOfDxe only; ReadyToBoot waits for an attach
  EXPECT_EQ(gDriver.ReadyToBootEvent, nullptr);
  EXPECT_TRUE(Bench.Clean());
}

// Each case fails one allocation, numbered in the order registration, comm buffer, reserved
// buffer. The attempt count shows where the sequence stopped: failing the second ends at 2 because
// the third is not tried.
TEST(DriverEntry, AllocationFails_RegistrationIsFatalSmmBuffersAreNot) {
  struct Case {
    uint64_t FailingAttempt;
    EFI_STATUS Expected;
    bool Registered;
    bool CommBuffer;
    bool ReservedBuffer;
    uint64_t Attempts;
  };
  const Case Cases[] = {
      {1, EFI_OUT_OF_RESOURCES, false, false, false, 1},
      {2, EFI_SUCCESS, true, false, false, 2},  // no reserved buffer without the comm buffer
      {3, EFI_SUCCESS, true, true, false, 3},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(testing::Message() << "failing allocation " << C.FailingAttempt);
    testsupport::PlatformBench Bench;
    // Armed before Boot, because the allocations under test happen inside it.
    Bench.Firmware().FailAllocationAttempt(C.FailingAttempt);
    EXPECT_EQ(Bench.Boot(), C.Expected);
    EXPECT_EQ(LocateRegistration(Bench.Firmware()) != nullptr, C.Registered);
    EXPECT_EQ(gDriver.SmmCommBuffer != nullptr, C.CommBuffer);
    EXPECT_EQ(gDriver.SmmReservedBuffer != nullptr, C.ReservedBuffer);
    EXPECT_EQ(Bench.Firmware().AllocationAttempts(), C.Attempts);
    // A successful entry leaves the EndOfDxe event open even without its SMM buffers; a failed one
    // must leave no event behind.
    EXPECT_EQ(Bench.Firmware().OpenEventCount(), C.Registered ? 1u : 0u);
    EXPECT_TRUE(Bench.NoLeak());
  }
}

// The major revision is in the upper 16 bits, so 0x0001FFFF is the highest value refused and
// 0x00020000 the lowest accepted.
TEST(CreateReadyToBootEvent, SystemTableRevision_EventOnlyFromUefi2) {
  struct Case {
    uint32_t Revision;
    EFI_STATUS Expected;
  };
  const Case Cases[] = {
      {0x0001000A, EFI_UNSUPPORTED},
      {0x0001FFFF, EFI_UNSUPPORTED},
      {0x00020000, EFI_SUCCESS},
      {0x00020046, EFI_SUCCESS},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(testing::Message() << std::hex << "revision 0x" << C.Revision);
    testsupport::PlatformBench Bench;
    ASSERT_EQ(Bench.Boot(), EFI_SUCCESS);
    // Changed only after Boot, so the entry sequence runs on the bench's own revision and just the
    // call below sees this one.
    Bench.Firmware().SetRevision(C.Revision);
    EXPECT_EQ(CreateReadyToBootEvent(), C.Expected);
    bool Created = !EFI_ERROR(C.Expected);
    EXPECT_EQ(gDriver.ReadyToBootEvent != nullptr, Created);
    // One event is the EndOfDxe event from Boot; a successful call adds the second.
    EXPECT_EQ(Bench.Firmware().OpenEventCount(), Created ? 2u : 1u);
    EXPECT_TRUE(Bench.Clean());
  }
}

}  // namespace
