// The SMM handler stand-in must refuse what a real handler could not use;
// otherwise the hand-off tests would only confirm their own assumptions.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <vector>

#include "firmware/Guids.h"
#include "sim/SimFirmware.h"
#include "sim/platform/SimSmm.h"

namespace {

using sim::SmmMessageKind;

// Buffer holds one message at a time: a 16-byte GUID, an 8-byte length and the body from offset
// 24. The builders fill it and Send passes it on, so a test can spoil single bytes between the two
// steps. The members are public because the Build lambdas reach them through a reference.
class StandInTest : public ::testing::Test {
 public:
  sim::SimFirmware Fw;
  sim::SimSmm Smm;
  std::vector<uint8_t> Buffer = std::vector<uint8_t>(9456, 0);

  // Zeroing the whole buffer keeps bytes of an earlier message out of the next one, so this has to
  // run before any body is written. The length goes in lowest byte first: 216 is stored as D8
  // followed by seven zero bytes.
  void Header(const EFI_GUID &Guid, uint64_t Length) {
    std::fill(Buffer.begin(), Buffer.end(), 0);
    std::memcpy(Buffer.data(), &Guid, 16);
    for (int I = 0; I < 8; I++) Buffer[16 + I] = (uint8_t)(Length >> (8 * I));
  }
  void Put(size_t Offset, uint64_t Value, int Bytes) {
    for (int I = 0; I < Bytes; I++) Buffer[Offset + I] = (uint8_t)(Value >> (8 * I));
  }
  // A well-formed administrator credential record for a kind-1 drive.
  void AdminRecord() {
    // The 216 body bytes end at offset 240, and the last 64 of them are two 32-byte password
    // slots, at 176 and 208. The address at body offset 16 points into Buffer itself, so the
    // record stays valid only while Buffer is not reallocated.
    Header(gSmmDriveRecordGuid, 216);
    std::memcpy(&Buffer[24], "$OPL", 4);
    Put(24 + 16, (uint64_t)(uintptr_t)&Buffer[176], 8);
    Put(24 + 30, 0x0001, 2);
    Put(24 + 34, 2, 2);
    Put(24 + 40, 0x1234, 8);
    Put(24 + 52, 1, 4);
    std::memcpy(&Buffer[176], "pw", 2);
  }
  // A record takes 24 bytes, and an 8-byte trailer with the signature and the count follows the
  // last one. Two records give 2 * 24 + 8 = 56 body bytes, sent with a CommSize of 80.
  void Table(uint32_t Records) {
    Header(gSmmPciRegisterTableGuid, 24ull * Records + 8);
    for (uint32_t I = 0; I < Records; I++) {
      Put(24 + 24 * I, 0x00020010 + 4 * I, 8);
      Put(24 + 24 * I + 8, 2, 4);
      Put(24 + 24 * I + 16, 0xE0000000, 8);
    }
    std::memcpy(&Buffer[24 + 24 * Records], "nsbs", 4);
    Put(24 + 24 * Records + 4, Records, 4);
  }
  // Body must have at least 8 characters; exactly 8 are copied, so no NUL goes with them.
  void Short(const EFI_GUID &Guid, const char *Body) {
    Header(Guid, 8);
    std::memcpy(&Buffer[24], Body, 8);
  }
  EFI_STATUS Send(UINTN CommSize) {
    return Smm.Protocol()->Communicate(Smm.Protocol(), Buffer.data(), &CommSize);
  }
};

struct Malformed {
  const char *Name;
  std::function<void(StandInTest &)> Build;
  UINTN CommSize;
  const char *Reason;  // a part of the recorded reason
};

TEST_F(StandInTest, Communicate_MalformedMessages_AreRefusedWithTheirReason) {
  // CommSize is part of a case: 20 does not even cover the 24-byte header, and 248 is 8 more than
  // the 24 + 216 that the header accounts for.
  const Malformed Cases[] = {
      {"short CommSize", [](StandInTest &T) { T.AdminRecord(); }, 20, "below the header"},
      {"MessageLength against CommSize", [](StandInTest &T) { T.AdminRecord(); }, 248, "MessageLength 216"},
      {"unknown GUID", [](StandInTest &T) { T.Header(gDriveSecurityProtocolGuid, 8); }, 32, "no handler"},
      {"signature", [](StandInTest &T) { T.AdminRecord(); T.Buffer[24] = '#'; }, 240, "signature"},
      {"reserved byte", [](StandInTest &T) { T.AdminRecord(); T.Buffer[24 + 60] = 1; }, 240, "reserved"},
      {"address outside its slot", [](StandInTest &T) { T.AdminRecord(); T.Put(24 + 16, 0x1000, 8); }, 240,
       "not its slot"},
      {"both addresses",
       [](StandInTest &T) { T.AdminRecord(); T.Put(24 + 8, (uint64_t)(uintptr_t)&T.Buffer[208], 8); }, 240,
       "both"},
      {"bytes after the NUL", [](StandInTest &T) { T.AdminRecord(); T.Buffer[176 + 5] = 'X'; }, 240, "after"},
      {"user slot filled without address", [](StandInTest &T) { T.AdminRecord(); T.Buffer[208] = 'u'; }, 240,
       "without its address"},
      {"flags in a description",
       [](StandInTest &T) {
         // With the address and the slot both empty the record carries no credential, so the flags
         // value 0x0001 is all that is left to refuse.
         T.AdminRecord();
         T.Put(24 + 16, 0, 8);
         std::memset(&T.Buffer[176], 0, 32);
       },
       240, "description"},
      {"port in a kind-2 record", [](StandInTest &T) { T.AdminRecord(); T.Put(24 + 52, 2, 4); }, 240, "port"},
      {"kind 4", [](StandInTest &T) { T.AdminRecord(); T.Put(24 + 52, 4, 4); }, 240, "kind 4"},
      {"table count", [](StandInTest &T) { T.Table(2); T.Put(24 + 48 + 4, 3, 4); }, 24 + 56, "count"},
      {"table signature", [](StandInTest &T) { T.Table(1); T.Buffer[24 + 24] = 'N'; }, 24 + 32, "nsbs"},
      {"register width", [](StandInTest &T) { T.Table(1); T.Put(24 + 8, 3, 4); }, 24 + 32, "width"},
      {"8-bit value too wide",
       [](StandInTest &T) {
         // The value 0xE0000000 fits the width code 2 that Table writes, but not code 0.
         T.Table(1);
         T.Put(24 + 8, 0, 4);
       },
       24 + 32, "wider"},
      {"notice body", [](StandInTest &T) { T.Short(gSmmReadyToBootNoticeGuid, "nonzero!"); }, 32, "zero"},
      {"unregister body", [](StandInTest &T) { T.Short(gSmmDriveRecordGuid, "SMIUNREX"); }, 32, "SMIUNREG"},
      {"follow-up first", [](StandInTest &T) { T.Short(gSmmUnregisterGuid, "SMIUNREG"); }, 32, "without"},
  };
  for (const Malformed &C : Cases) {
    C.Build(*this);
    // Refused calls are recorded too. Requiring exactly one more makes sure that back() below is
    // this case's call and not an earlier one.
    size_t Before = Smm.Calls().size();
    EXPECT_TRUE(EFI_ERROR(Send(C.CommSize))) << C.Name;
    ASSERT_EQ(Smm.Calls().size(), Before + 1) << C.Name;
    EXPECT_NE(Smm.Calls().back().Rejection.find(C.Reason), std::string::npos)
        << C.Name << ": " << Smm.Calls().back().Rejection;
  }
  EXPECT_TRUE(Smm.DriveRecords().empty());
  EXPECT_FALSE(Smm.PciTableReceived());
}

TEST_F(StandInTest, Communicate_WellFormedSequence_IsKeptAndEndsWithTheUnregister) {
  AdminRecord();
  ASSERT_EQ(Send(240), EFI_SUCCESS);
  Table(2);
  ASSERT_EQ(Send(24 + 56), EFI_SUCCESS);
  Short(gSmmDriveRecordGuid, "SMIUNREG");
  ASSERT_EQ(Send(32), EFI_SUCCESS);
  AdminRecord();
  EXPECT_EQ(Send(240), EFI_NOT_FOUND);  // the handler is gone
  // The follow-up has its own GUID and is still accepted once the drive record handler is gone,
  // whereas without a prior unregister it is refused.
  Short(gSmmUnregisterGuid, "SMIUNREG");
  ASSERT_EQ(Send(32), EFI_SUCCESS);

  // The single rejection is the record sent after the unregister.
  EXPECT_TRUE(Smm.Rejections().size() == 1) << ::testing::PrintToString(Smm.Rejections());
  ASSERT_EQ(Smm.Drives().size(), 1u);
  const sim::SmmDriveEntry *Drive = Smm.FindDriveByLocation(0, 0, 0, 2, 0);
  ASSERT_NE(Drive, nullptr);
  EXPECT_EQ(Drive, Smm.FindDriveByHandle(0x1234));
  EXPECT_TRUE(Drive->HasAdminCredential);
  EXPECT_EQ(Drive->AdminCredential, "pw");
  ASSERT_EQ(Smm.PciRegisters().size(), 2u);
  EXPECT_EQ(Smm.PciRegisters()[1].Address, 0x00020014u);
  EXPECT_TRUE(Smm.Unregistered());
  EXPECT_TRUE(Smm.FollowUpReceived());
}

}  // namespace
