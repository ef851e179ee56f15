// The simulated platform under the capture: PCI configuration reads, the
// device paths it installs, and the S3 restore of what was captured.
#include <gtest/gtest.h>

#include <array>
#include <vector>

#include "firmware/ReadyToBoot.h"
#include "platform/Firmware.h"
#include "platform/Guids.h"
#include "tests/support/DriveBench.h"
#include "tests/support/SmmBench.h"

namespace {

using testsupport::SmmBench;

struct ReadCase {
  const char *Name;
  EFI_PCI_IO_PROTOCOL_WIDTH Width;
  UINT32 Offset;
  UINTN Count;
  EFI_STATUS Status;
  std::vector<uint8_t> Bytes;
};

TEST(SimPciTest, PciRead_Table_ReadsWidthsAndRefusesWhatHardwareRefuses) {
  SmmBench Bench;
  auto &Dev = Bench.Pci.AddEndpoint(nullptr, 2, 0);
  Dev.SetConfig(0x10, 4, 0x44332211);
  Dev.SetConfig(0x14, 4, 0x88776655);
  Dev.FailConfigRead(0x24);
  const ReadCase Cases[] = {
      {"8-bit", EfiPciIoWidthUint8, 0x11, 1, EFI_SUCCESS, {0x22}},
      {"16-bit", EfiPciIoWidthUint16, 0x12, 1, EFI_SUCCESS, {0x33, 0x44}},
      {"32-bit twice", EfiPciIoWidthUint32, 0x10, 2, EFI_SUCCESS, {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88}},
      {"last dword", EfiPciIoWidthUint32, 0xFC, 1, EFI_SUCCESS, {0, 0, 0, 0}},
      {"past the end", EfiPciIoWidthUint32, 0xFC, 2, EFI_UNSUPPORTED, {}},
      {"unaligned", EfiPciIoWidthUint32, 0x12, 1, EFI_UNSUPPORTED, {}},
      {"64-bit", EfiPciIoWidthUint64, 0x10, 1, EFI_INVALID_PARAMETER, {}},
      {"injected failure", EfiPciIoWidthUint32, 0x24, 1, EFI_DEVICE_ERROR, {}},
      {"range over the failing register", EfiPciIoWidthUint32, 0x20, 2, EFI_DEVICE_ERROR, {}},
  };
  for (const ReadCase &C : Cases) {
    std::array<uint8_t, 8> Buffer{};
    EXPECT_EQ(Dev.PciIo()->Pci.Read(Dev.PciIo(), C.Width, C.Offset, C.Count, Buffer.data()), C.Status) << C.Name;
    if (C.Status == EFI_SUCCESS) {
      EXPECT_EQ(std::vector<uint8_t>(Buffer.begin(), Buffer.begin() + C.Bytes.size()), C.Bytes) << C.Name;
    }
  }
  UINT8 Byte = 0;
  EXPECT_EQ(Dev.PciIo()->Pci.Write(Dev.PciIo(), EfiPciIoWidthUint8, 0x04, 1, &Byte), EFI_UNSUPPORTED);
}

TEST(SimPciTest, Topology_DevicePaths_NameTheRootBridgeAndEveryBridge) {
  SmmBench Bench;
  auto &Bridge = Bench.Pci.AddBridge(nullptr, 0x1C, 4);
  auto &Dev = Bench.Pci.AddEndpoint(&Bridge, 0, 0);
  const std::vector<uint8_t> Want = {0x02, 0x01, 0x0C, 0x00, 0xD0, 0x41, 0x03, 0x0A, 0x00, 0x00, 0x00, 0x00,
                                     0x01, 0x01, 0x06, 0x00, 0x04, 0x1C, 0x01, 0x01, 0x06, 0x00, 0x00, 0x00,
                                     0x7F, 0xFF, 0x04, 0x00};
  VOID *Path = nullptr;
  ASSERT_EQ(gBS->HandleProtocol(Dev.Handle(), &gEfiDevicePathProtocolGuid, &Path), EFI_SUCCESS);
  std::vector<uint8_t> Got((const uint8_t *)Path, (const uint8_t *)Path + Want.size());
  EXPECT_EQ(Got, Want) << testsupport::Hex(Got);

  // The bridge's own path is the prefix; LocateDevicePath finds its handle.
  std::vector<uint8_t> Prefix(Want.begin(), Want.begin() + 18);
  Prefix.insert(Prefix.end(), {0x7F, 0xFF, 0x04, 0x00});
  EFI_DEVICE_PATH_PROTOCOL *Remaining = (EFI_DEVICE_PATH_PROTOCOL *)Prefix.data();
  EFI_HANDLE Found = nullptr;
  ASSERT_EQ(gBS->LocateDevicePath(&gEfiDevicePathProtocolGuid, &Remaining, &Found), EFI_SUCCESS);
  EXPECT_EQ(Found, Bridge.Handle());
  UINTN Segment = 9, Bus = 9, Device = 9, Function = 9;
  ASSERT_EQ(Dev.PciIo()->GetLocation(Dev.PciIo(), &Segment, &Bus, &Device, &Function), EFI_SUCCESS);
  EXPECT_EQ((std::array<UINTN, 4>{Segment, Bus, Device, Function}), (std::array<UINTN, 4>{0, 1, 0, 0}));
  EXPECT_TRUE(Bench.NothingLeft());
}

// What the capture hands SMM is enough to bring the controllers back after
// S3, and only in the order it was captured: a device behind a bridge answers
// once the bridges above it forward its bus again.
TEST(SimPciTest, S3Restore_CapturedRegisters_BringEveryControllerBack) {
  SmmBench Bench;
  auto &Outer = Bench.Pci.AddBridge(nullptr, 0x1C, 0);
  auto &Inner = Bench.Pci.AddBridge(&Outer, 0, 0);
  auto &Deep = Bench.Pci.AddEndpoint(&Inner, 0, 0);
  auto &Root = Bench.Pci.AddEndpoint(nullptr, 0x17, 0);
  Bench.AddController(Deep);
  Bench.AddController(Root);
  CapturePciRegisters();
  ASSERT_EQ(Bench.Smm.PciRegisters().size(), 5u + 5u + 7u + 7u);

  // Bytes the capture covers: bridges 0x18-0x1D and 0x20-0x27, endpoints
  // 0x10-0x27, and the low command byte of both.
  auto Covered = [](sim::SimPciDevice &D) {
    std::vector<uint8_t> Out = {D.Config()[0x04]};
    for (uint32_t I = D.IsBridge() ? 0x18 : 0x10; I < 0x28; I++) {
      if (!D.IsBridge() || I < 0x1E || I >= 0x20) Out.push_back(D.Config()[I]);
    }
    return Out;
  };
  std::vector<std::vector<uint8_t>> Before;
  for (auto *D : {&Outer, &Inner, &Deep, &Root}) Before.push_back(Covered(*D));

  Bench.Pci.PowerLoss();
  EXPECT_FALSE(Bench.Pci.Reachable(Deep));

  // Reversed, the first write goes to a device no bridge forwards to.
  std::vector<sim::SmmPciRegister> Reversed(Bench.Smm.PciRegisters().rbegin(), Bench.Smm.PciRegisters().rend());
  bool ReachedAll = true;
  for (const sim::SmmPciRegister &R : Reversed) {
    ReachedAll = ReachedAll && Bench.Pci.WriteConfig(R.Address, R.Width, R.Value) == EFI_SUCCESS;
  }
  EXPECT_FALSE(ReachedAll);

  Bench.Pci.PowerLoss();
  ASSERT_EQ(Bench.Smm.ApplyPciRegisters(Bench.Pci), EFI_SUCCESS);
  EXPECT_TRUE(Bench.Pci.Reachable(Deep));
  size_t Index = 0;
  for (auto *D : {&Outer, &Inner, &Deep, &Root}) {
    EXPECT_EQ(Covered(*D), Before[Index]) << "device " << Index;
    Index++;
  }
  EXPECT_TRUE(Bench.NothingLeft());
}

}  // namespace
