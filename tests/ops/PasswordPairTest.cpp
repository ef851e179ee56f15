// Splitting a PasswordPair into its two strings, and refusing slots that
// hold no terminator.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "ops/PasswordManagement.h"
#include "sim/SimFirmware.h"
#include "tests/support/ContextStates.h"

namespace {

using testsupport::kUserStateUnknown;

// A pair as a caller hands it in: each slot filled with Filler, then the
// string with its NUL written over the start of the slot.
std::vector<UINT8> MakePair(const std::string &First, const std::string &Second, UINT8 Filler = 'X') {
  // A string may have at most 32 characters: size() + 1 bytes are copied, and a 33rd character
  // would push the NUL out of the 33-byte slot.
  std::vector<UINT8> Pair(kPasswordPairSize, Filler);
  std::memcpy(Pair.data(), First.c_str(), First.size() + 1);
  std::memcpy(Pair.data() + kPasswordSlotSize, Second.c_str(), Second.size() + 1);
  return Pair;
}

// Gives each test a simulated firmware for the pool calls, a Slot1 buffer of its own and a Slot2
// pointer that the split sets to a pool buffer. A test that frees Slot2 itself must set it back to
// null, because TearDown frees whatever it still points to.
class PasswordPairTest : public ::testing::Test {
 protected:
  sim::SimFirmware Firmware;
  CHAR8 Slot1[kPasswordSlotSize];
  CHAR8 *Slot2 = nullptr;

  // The 0xAF fill makes any byte the split leaves unwritten show up as non-zero.
  void SetUp() override { std::memset(Slot1, 0xAF, sizeof(Slot1)); }
  void TearDown() override {
    if (Slot2 != nullptr) {
      EXPECT_EQ(Firmware.BootServices()->FreePool(Slot2), EFI_SUCCESS);
    }
    // Counted after the release above, so anything still live here is a leak.
    EXPECT_EQ(Firmware.LiveAllocationCount(), 0u);
    EXPECT_TRUE(Firmware.Errors().empty());
  }
};

TEST_F(PasswordPairTest, SplitPasswordPair_ShortFirstSlot_ReadsSecondFromOffset33AndZeroesTheRest) {
  std::vector<UINT8> Pair = MakePair("abc", "new-password");

  ASSERT_EQ(SplitPasswordPair(Pair.data(), Slot1, &Slot2), EFI_SUCCESS);

  ASSERT_NE(Slot2, nullptr);
  EXPECT_STREQ(Slot1, "abc");
  EXPECT_STREQ(Slot2, "new-password");
  // The filler after each NUL is not carried over.
  std::vector<UINT8> Tail1(Slot1 + 4, Slot1 + kPasswordSlotSize);
  // "new-password" has 12 characters and its NUL sits at index 12, so 33 - 13 = 20 bytes remain
  // that must be zero.
  std::vector<UINT8> Tail2(Slot2 + 13, Slot2 + kPasswordSlotSize);
  EXPECT_EQ(Tail1, std::vector<UINT8>(29, 0));
  EXPECT_EQ(Tail2, std::vector<UINT8>(20, 0));
  std::vector<sim::PoolAllocation> Live = Firmware.LiveAllocations();
  ASSERT_EQ(Live.size(), 1u);
  EXPECT_EQ(Live[0].Size, 33u);
  EXPECT_EQ(Live[0].Type, EfiBootServicesData);
}

TEST_F(PasswordPairTest, SplitPasswordPair_FullSlotsAndEmptySlots_AcceptedWhole) {
  const std::string Full1 = "0123456789abcdefghijklmnopqrstuv";  // 32 characters
  const std::string Full2 = "vutsrqponmlkjihgfedcba9876543210";
  // 32 characters and a NUL fill a slot exactly, with the NUL in its last byte; an empty string
  // has it in the first byte. Both ends of the range must be accepted.
  struct Case {
    std::string First, Second;
  } Cases[] = {{Full1, Full2}, {"", Full2}, {Full1, ""}};
  for (const Case &C : Cases) {
    SCOPED_TRACE("first '" + C.First + "' second '" + C.Second + "'");
    std::vector<UINT8> Pair = MakePair(C.First, C.Second);
    ASSERT_EQ(SplitPasswordPair(Pair.data(), Slot1, &Slot2), EFI_SUCCESS);
    ASSERT_NE(Slot2, nullptr);
    EXPECT_EQ(std::string(Slot1), C.First);
    EXPECT_EQ(std::string(Slot2), C.Second);
    EXPECT_EQ(Firmware.BootServices()->FreePool(Slot2), EFI_SUCCESS);
    Slot2 = nullptr;
  }
}

TEST_F(PasswordPairTest, SplitPasswordPair_SlotWithoutNul_RefusedWithNothingAllocated) {
  for (size_t Slot = 0; Slot < 2; Slot++) {
    SCOPED_TRACE("slot " + std::to_string(Slot + 1) + " without NUL");
    std::vector<UINT8> Pair = MakePair("old", "new");
    // This wipes the slot's NUL too. With the first slot filled, "new" still ends in a NUL at
    // offset 33 + 3 = 36 of the pair, so a search that ran on past byte 32 would accept the pair.
    std::memset(Pair.data() + Slot * kPasswordSlotSize, 'Z', kPasswordSlotSize);
    // Attempts are compared rather than live buffers, so a buffer allocated and freed again would
    // also be noticed.
    uint64_t Before = Firmware.AllocationAttempts();

    EXPECT_EQ(SplitPasswordPair(Pair.data(), Slot1, &Slot2), EFI_INVALID_PARAMETER);

    EXPECT_EQ(Slot2, nullptr);
    EXPECT_EQ(Firmware.AllocationAttempts(), Before);
  }
}

TEST_F(PasswordPairTest, SplitPasswordPair_AllocationFails_ReturnsItsStatus) {
  std::vector<UINT8> Pair = MakePair("old", "new");
  Firmware.FailAllocationAttempt(1);

  EXPECT_EQ(SplitPasswordPair(Pair.data(), Slot1, &Slot2), EFI_OUT_OF_RESOURCES);

  EXPECT_EQ(Slot2, nullptr);
}

TEST_F(PasswordPairTest, PasswordOperations_PairRefusedOrSlotUnallocatable_FailBeforeTouchingTheDrive) {
  // No interface: any traffic would have to go through a null protocol.
  DriveContext Context = {};
  std::vector<UINT8> NoNul(kPasswordPairSize, 'Z');
  // This pair passes the NUL check, so the operations given it get as far as an allocation.
  std::vector<UINT8> Good = MakePair("old", "new");

  EXPECT_EQ(ChangeAdminPassword(&Context, NoNul.data()), EFI_INVALID_PARAMETER);
  EXPECT_EQ(SetUserPassword(&Context, NoNul.data()), EFI_INVALID_PARAMETER);
  Firmware.FailAllocationAttempt(1);
  EXPECT_EQ(ChangeAdminPassword(&Context, Good.data()), EFI_OUT_OF_RESOURCES);
  Firmware.FailAllocationAttempt(2);
  EXPECT_EQ(SetUserPassword(&Context, Good.data()), EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(Context.UserPasswordState, kUserStateUnknown);
}

}  // namespace
