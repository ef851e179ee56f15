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

class PasswordPairTest : public ::testing::Test {
 protected:
  sim::SimFirmware Firmware;
  Credential Passwords[2] = {kNoCredential, kNoCredential};
  // What a failed split must not leave behind.
  void MakeStale() { Passwords[0] = Passwords[1] = Credential{(const UINT8 *)"stale", 5}; }

  std::string Text(size_t Slot) const { return std::string((const char *)Passwords[Slot].Bytes, Passwords[Slot].Length); }
  void FreeCopies() {
    for (Credential &P : Passwords) {
      if (P.Bytes != nullptr) EXPECT_EQ(Firmware.BootServices()->FreePool((VOID *)P.Bytes), EFI_SUCCESS);
      P = kNoCredential;
    }
  }
  void TearDown() override {
    FreeCopies();
    EXPECT_EQ(Firmware.LiveAllocationCount(), 0u);
    EXPECT_TRUE(Firmware.Errors().empty());
  }
};

TEST_F(PasswordPairTest, SplitPasswordPair_ShortFirstSlot_ReadsSecondFromOffset33AndZeroesTheRest) {
  std::vector<UINT8> Pair = MakePair("abc", "new-password");

  ASSERT_EQ(SplitPasswordPair(Pair.data(), Passwords), EFI_SUCCESS);

  EXPECT_EQ(Text(0), "abc");
  EXPECT_EQ(Text(1), "new-password");
  // Each copy is a zero-filled 33-byte pool block: the filler after each
  // NUL is not carried over.
  std::vector<UINT8> Tail1(Passwords[0].Bytes + 3, Passwords[0].Bytes + kPasswordSlotSize);
  std::vector<UINT8> Tail2(Passwords[1].Bytes + 12, Passwords[1].Bytes + kPasswordSlotSize);
  EXPECT_EQ(Tail1, std::vector<UINT8>(30, 0));
  EXPECT_EQ(Tail2, std::vector<UINT8>(21, 0));
  std::vector<sim::PoolAllocation> Live = Firmware.LiveAllocations();
  ASSERT_EQ(Live.size(), 2u);
  for (const sim::PoolAllocation &A : Live) {
    EXPECT_EQ(A.Size, 33u);
    EXPECT_EQ(A.Type, EfiBootServicesData);
  }
}

TEST_F(PasswordPairTest, SplitPasswordPair_FullSlotsAndEmptySlots_AcceptedWhole) {
  const std::string Full1 = "0123456789abcdefghijklmnopqrstuv";  // 32 characters
  const std::string Full2 = "vutsrqponmlkjihgfedcba9876543210";
  struct Case {
    std::string First, Second;
  } Cases[] = {{Full1, Full2}, {"", Full2}, {Full1, ""}};
  for (const Case &C : Cases) {
    SCOPED_TRACE("first '" + C.First + "' second '" + C.Second + "'");
    std::vector<UINT8> Pair = MakePair(C.First, C.Second);
    ASSERT_EQ(SplitPasswordPair(Pair.data(), Passwords), EFI_SUCCESS);
    EXPECT_EQ(Text(0), C.First);
    EXPECT_EQ(Text(1), C.Second);
    FreeCopies();
  }
}

TEST_F(PasswordPairTest, SplitPasswordPair_SlotWithoutNul_RefusedWithNothingAllocated) {
  for (size_t Slot = 0; Slot < 2; Slot++) {
    SCOPED_TRACE("slot " + std::to_string(Slot + 1) + " without NUL");
    std::vector<UINT8> Pair = MakePair("old", "new");
    std::memset(Pair.data() + Slot * kPasswordSlotSize, 'Z', kPasswordSlotSize);
    uint64_t Before = Firmware.AllocationAttempts();
    MakeStale();

    EXPECT_EQ(SplitPasswordPair(Pair.data(), Passwords), EFI_INVALID_PARAMETER);

    EXPECT_EQ(Passwords[0].Bytes, nullptr);
    EXPECT_EQ(Passwords[1].Bytes, nullptr);
    EXPECT_EQ(Firmware.AllocationAttempts(), Before);
  }
}

// Either copy's allocation failing: its status, and nothing left allocated.
TEST_F(PasswordPairTest, SplitPasswordPair_AllocationFails_ReturnsItsStatus) {
  std::vector<UINT8> Pair = MakePair("old", "new");
  for (uint64_t Attempt = 1; Attempt <= 2; Attempt++) {
    SCOPED_TRACE("allocation " + std::to_string(Attempt) + " fails");
    Firmware.FailAllocationAttempt(Attempt);
    MakeStale();

    EXPECT_EQ(SplitPasswordPair(Pair.data(), Passwords), EFI_OUT_OF_RESOURCES);

    EXPECT_EQ(Passwords[0].Bytes, nullptr);
    EXPECT_EQ(Passwords[1].Bytes, nullptr);
    EXPECT_EQ(Firmware.LiveAllocationCount(), 0u);
  }
  Firmware.FailAllocationAttempt(0);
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
