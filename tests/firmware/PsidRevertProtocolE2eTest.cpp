// The PsidRevertProtocol as firmware calls it with the PSID printed on the
// drive.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "records/DriveSecurityProtocol.h"
#include "tests/support/PlatformBench.h"

namespace {

using testsupport::Password;

class PsidRevertProtocolE2e : public ::testing::Test {
 protected:
  void SetUp() override {
    Index = Bench.AddRootPortDrive();
    ASSERT_EQ(Bench.Boot(), EFI_SUCCESS);
    ASSERT_EQ(Bench.Storage().Attach(Index), EFI_SUCCESS);
    Security = Bench.Security(Index);
    Psid = Bench.Storage().PsidRevert(Index);
    ASSERT_NE(Psid, nullptr);
    Password Admin("forgotten");
    ASSERT_EQ(Security->SetPassword(Security, DRIVE_PASSWORD_ADMIN, Admin.Data()), EFI_SUCCESS);
    ASSERT_TRUE(Drive().ReadLocked());
  }

  sim::SimDrive &Drive() { return Bench.Drive(Index); }

  EFI_STATUS Revert(std::string Text) { return Psid->PsidRevert(Psid, Text.data()); }

  testsupport::PlatformBench Bench;
  size_t Index = 0;
  DriveSecurityProtocol *Security = nullptr;
  PsidRevertProtocol *Psid = nullptr;
};

TEST_F(PsidRevertProtocolE2e, PrintedPsid_RevertsToFactoryStateAndErases) {
  uint32_t Erased = Drive().EraseCount();
  EXPECT_EQ(Revert(Drive().Config().psid), EFI_SUCCESS);
  EXPECT_FALSE(Drive().ReadLocked());
  EXPECT_GT(Drive().EraseCount(), Erased);
  EXPECT_EQ(Drive().LockingSpLifeCycle(), 8);
  UINT16 Word = 0;
  ASSERT_EQ(Security->GetStatus(Security, &Word), EFI_SUCCESS);
  EXPECT_EQ(Word & 0x0002, 0);  // the locking-enabled bit is clear
  // A factory drive can be provisioned again.
  Password Admin("new-owner");
  EXPECT_EQ(Security->SetPassword(Security, DRIVE_PASSWORD_ADMIN, Admin.Data()), EFI_SUCCESS);
  EXPECT_TRUE(Bench.Clean());
}

// The drive must receive the PSID in the caller's order: the PSID with its
// characters reversed, or any other wrong one, opens no session.
TEST_F(PsidRevertProtocolE2e, WrongOrEmptyPsid_InvalidParameterAndDriveKept) {
  std::string Printed = Drive().Config().psid;
  std::string Reversed(Printed.rbegin(), Printed.rend());
  for (const std::string &Wrong : {Reversed, std::string("PSID0123"), std::string()}) {
    SCOPED_TRACE("PSID \"" + Wrong + "\"");
    EXPECT_EQ(Revert(Wrong), EFI_INVALID_PARAMETER);
    EXPECT_TRUE(Drive().ReadLocked());
    EXPECT_EQ(Drive().LockingSpLifeCycle(), 9);
  }
  EXPECT_TRUE(Bench.Clean());
}

// An empty PSID is not refused here: it is handed on as an empty string
// (a 1-byte copy) to the revert, which estimates the erase time first and
// then refuses it before any PSID session.
TEST_F(PsidRevertProtocolE2e, EmptyPsid_HandedOnToTheRevertWhichRefusesItAfterTheEraseEstimate) {
  uint32_t Methods = Drive().MethodCount();
  std::vector<size_t> Freed;
  Bench.Firmware().SetFreeObserver([&](const sim::PoolAllocation &A, const uint8_t *) { Freed.push_back(A.Size); });

  EXPECT_EQ(Revert(""), EFI_INVALID_PARAMETER);

  Bench.Firmware().SetFreeObserver(nullptr);
  EXPECT_EQ(Freed, std::vector<size_t>{1});
  EXPECT_EQ(Drive().MethodCount() - Methods, 2u);  // the estimate's StartSession and Get
  EXPECT_EQ(Drive().Trace().find("HostSigningAuthority=PSID"), std::string::npos);
  EXPECT_TRUE(Drive().ReadLocked());
  EXPECT_TRUE(Bench.Clean());
}

// The copy handed to the revert holds the PSID in reverse; it must not be
// left in freed pool.
TEST_F(PsidRevertProtocolE2e, ReversedCopy_WipedBeforeItIsFreed) {
  std::string Printed = Drive().Config().psid;
  std::string Reversed(Printed.rbegin(), Printed.rend());
  size_t FreedCopies = 0;
  std::vector<std::string> Exposed;
  Bench.Firmware().SetFreeObserver([&](const sim::PoolAllocation &A, const uint8_t *Bytes) {
    const char *Text = (const char *)Bytes;
    if (A.Size == Printed.size() + 1) {
      FreedCopies++;
    }
    for (const std::string &Secret : {Printed, Reversed}) {
      if (std::search(Text, Text + A.Size, Secret.begin(), Secret.end()) != Text + A.Size) {
        Exposed.push_back(std::to_string(A.Size) + "-byte block holds \"" + Secret + "\"");
      }
    }
  });
  EXPECT_EQ(Revert(Printed), EFI_SUCCESS);
  Bench.Firmware().SetFreeObserver(nullptr);
  EXPECT_GE(FreedCopies, 1u);
  EXPECT_TRUE(Exposed.empty()) << testing::PrintToString(Exposed);
  EXPECT_TRUE(Bench.Clean());
}

TEST_F(PsidRevertProtocolE2e, CopyCannotBeAllocated_AllocationStatusAndDriveUntouched) {
  uint64_t Sends = Drive().SendCount();
  uint64_t Receives = Drive().ReceiveCount();
  Bench.Firmware().FailAllocationAttempt(1);
  EXPECT_EQ(Revert(Drive().Config().psid), EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(Drive().SendCount(), Sends);
  EXPECT_EQ(Drive().ReceiveCount(), Receives);
  EXPECT_TRUE(Drive().ReadLocked());
  EXPECT_TRUE(Bench.Clean());
}

}  // namespace
