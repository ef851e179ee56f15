// The scan itself: a planted copy is found in either order, live or freed,
// and an exempt live block is passed over.
#include <gtest/gtest.h>

#include <cstring>

#include "sim/SimFirmware.h"
#include "tests/support/SecretScan.h"

namespace {

void *Block(sim::SimFirmware &Firmware, const char *Content, size_t Offset) {
  void *Buffer = nullptr;
  EXPECT_EQ(Firmware.BootServices()->AllocatePool(EfiBootServicesData, 64, &Buffer), EFI_SUCCESS);
  std::memset(Buffer, 0, 64);
  std::memcpy((char *)Buffer + Offset, Content, std::strlen(Content));
  return Buffer;
}

TEST(SecretScan, PlantedCopies_FoundForwardOrReversedLiveOrFreedExemptSkipped) {
  sim::SimFirmware Firmware;
  testsupport::SecretScan Scan(Firmware);
  Scan.AddSecret("password", "pass-1234");
  void *Freed = Block(Firmware, "4321-ssap", 7);  // reversed, as sent to a drive
  void *Live = Block(Firmware, "pass-1234", 0);
  void *Exempt = Block(Firmware, "pass-1234", 3);
  void *Clean = Block(Firmware, "pass-123", 0);   // one byte short is no copy
  Scan.ExemptLive(Exempt);
  EXPECT_EQ(Firmware.BootServices()->FreePool(Freed), EFI_SUCCESS);
  Scan.ScanLive("now");
  ASSERT_EQ(Scan.Findings().size(), 2u) << Scan.Report();
  EXPECT_NE(Scan.Findings()[0].find("freed block of 64 bytes"), std::string::npos) << Scan.Report();
  EXPECT_NE(Scan.Findings()[0].find("password reversed at 7"), std::string::npos) << Scan.Report();
  EXPECT_NE(Scan.Findings()[1].find("live now block of 64 bytes"), std::string::npos) << Scan.Report();
  EXPECT_NE(Scan.Findings()[1].find("password at 0"), std::string::npos) << Scan.Report();
  for (void *B : {Live, Exempt, Clean}) {
    EXPECT_EQ(Firmware.BootServices()->FreePool(B), EFI_SUCCESS);
  }
}

}  // namespace
