#include "firmware/SmmHandoff.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/Firmware.h"
#include "platform/Guids.h"
#include "records/DriverState.h"
#include "tests/support/CredentialBuffers.h"
#include "tests/support/DriveBench.h"
#include "tests/support/SmmBench.h"

namespace {

using testsupport::SmmBench;
using sim::SmmMessageKind;

// Starting at the highest byte lets each shift make room for the next lower one: the bytes 34 12
// give 0x1234. A message shorter than the field makes at() throw instead of reading past its end.
uint64_t Le(const std::vector<uint8_t> &B, size_t Offset, int Bytes) {
  uint64_t V = 0;
  for (int I = Bytes - 1; I >= 0; I--) V = (V << 8) | B.at(Offset + I);
  return V;
}

// The last drive record message, as the handler received it.
const sim::SmmCall &LastRecordCall(const sim::SimSmm &Smm) {
  // Static, because the function returns a reference and a local object would be gone by then.
  // ADD_FAILURE does not end the test, so the caller goes on with this empty call.
  static const sim::SmmCall None;
  for (auto It = Smm.Calls().rbegin(); It != Smm.Calls().rend(); ++It) {
    if (It->Kind == SmmMessageKind::DriveRecord) return *It;
  }
  ADD_FAILURE() << "no drive record was sent";
  return None;
}

// The member order matters: Bench comes first because the devices are created in it, and Bridge
// comes before Nvme, which is placed behind it.
class SmmHandoffTest : public ::testing::Test {
 protected:
  SmmBench Bench;
  sim::SimPciDevice &Sata = Bench.Pci.AddEndpoint(nullptr, 0x1F, 2);
  sim::SimPciDevice &Bridge = Bench.Pci.AddBridge(nullptr, 0x1C, 4);
  sim::SimPciDevice &Nvme = Bench.Pci.AddEndpoint(&Bridge, 0, 0, 0x010802);
  sim::SimPciDevice &Direct = Bench.Pci.AddEndpoint(nullptr, 0x17, 0);

  void TearDown() override {
    EXPECT_TRUE(Bench.NothingLeft());
    EXPECT_TRUE(Bench.Smm.Rejections().empty()) << ::testing::PrintToString(Bench.Smm.Rejections());
  }
};

// Description records: the body, byte by byte, holds the kind's own fields
// and nothing else.
TEST_F(SmmHandoffTest, SendSmmDriveRecord_DescriptionOfEachKind_CarriesOnlyThatKindsFields) {
  auto &Port = Bench.AddPortDrive(Sata, 3, 5);
  auto &Ctl = Bench.AddController(Nvme);
  auto &Dir = Bench.AddDirectDrive(&Direct, 1, 0x40);

  struct Case {
    const char *Name;
    DriveSecurityProtocol *Instance;
    std::vector<std::pair<size_t, uint8_t>> Bytes;  // body offset, value; the rest must be zero
    uint64_t DeviceHandle;
    bool DeviceBlock;
  };
  const Case Cases[] = {
      {"kind 1", &Port.Instance,
       {{0, '$'}, {1, 'O'}, {2, 'P'}, {3, 'L'}, {34, 3}, {36, 5}, {48, 0x00}, {49, 0x1F}, {50, 2}, {52, 1}},
       (uint64_t)(uintptr_t)Port.Record.DeviceHandle, false},
      {"kind 2", &Ctl.Instance,
       {{0, '$'}, {1, 'O'}, {2, 'P'}, {3, 'L'}, {48, 0x01}, {49, 0x00}, {50, 0}, {52, 2}},
       (uint64_t)(uintptr_t)Ctl.Entry.DeviceHandle, false},
      {"kind 3", &Dir.Instance,
       {{0, '$'}, {1, 'O'}, {2, 'P'}, {3, 'L'}, {48, 0x00}, {49, 0x17}, {50, 0}, {52, 3}, {56, 1}}, 0, true},
  };
  for (const Case &C : Cases) {
    ASSERT_EQ(SendSmmDriveRecord(C.Instance, 0, testsupport::Cred(nullptr), kSmmRecordModeDescription), EFI_SUCCESS) << C.Name;
    const sim::SmmCall &Call = LastRecordCall(Bench.Smm);
    ASSERT_EQ(Call.CommSize, 240u) << C.Name;
    EXPECT_EQ(Call.MessageLength, 216u) << C.Name;
    std::vector<uint8_t> Want(216, 0);
    for (auto [Offset, Value] : C.Bytes) Want[Offset] = Value;
    for (int I = 0; I < 8; I++) Want[40 + I] = (uint8_t)(C.DeviceHandle >> (8 * I));
    if (C.DeviceBlock) {
      for (size_t I = 0; I < 60; I++) Want[88 + I] = (uint8_t)(0x40 + I);
    }
    std::vector<uint8_t> Body(Call.Bytes.begin() + 24, Call.Bytes.end());
    EXPECT_EQ(Body, Want) << C.Name << "\n got " << testsupport::Hex(Body) << "\nwant " << testsupport::Hex(Want);
  }
  EXPECT_EQ(Bench.Smm.Drives().size(), 3u);
}

// Flags is what the caller passes and SentFlags what may reach the handler. Of 0xFFFF only bits 0
// and 8 remain, giving 0x0101, and 0x0102 becomes 0x0100. Bit 0 alone decides the role.
struct CredentialCase {
  const char *Name;
  UINT16 Flags;
  bool Admin;
  uint16_t SentFlags;
};

TEST_F(SmmHandoffTest, SendSmmDriveRecord_Credential_FillsOnlyTheRolesSlotAndAddress) {
  const CredentialCase Cases[] = {
      {"administrator", 0x0001, true, 0x0001},
      {"user", 0x0000, false, 0x0000},
      {"administrator, all bits", 0xFFFF, true, 0x0101},
      {"user with bit 8 and the user bit", 0x0102, false, 0x0100},
  };
  auto &Port = Bench.AddPortDrive(Sata, 0, 0);
  char Password[33] = "correct horse";
  for (const CredentialCase &C : Cases) {
    ASSERT_EQ(SendSmmDriveRecord(&Port.Instance, C.Flags, testsupport::Cred(Password), kSmmRecordModeCredential), EFI_SUCCESS)
        << C.Name;
    const sim::SmmCall &Call = LastRecordCall(Bench.Smm);
    const uint64_t Buffer = (uint64_t)(uintptr_t)gDriver.SmmCommBuffer;
    EXPECT_EQ(Le(Call.Bytes, 24 + 30, 2), C.SentFlags) << C.Name;
    EXPECT_EQ(Le(Call.Bytes, 24 + 16, 8), C.Admin ? Buffer + 176 : 0) << C.Name;
    EXPECT_EQ(Le(Call.Bytes, 24 + 8, 8), C.Admin ? 0 : Buffer + 208) << C.Name;
    size_t Slot = C.Admin ? 176 : 208;
    size_t Other = C.Admin ? 208 : 176;
    EXPECT_EQ(std::string((const char *)&Call.Bytes[Slot]), "correct horse") << C.Name;
    EXPECT_EQ(std::vector<uint8_t>(Call.Bytes.begin() + Other, Call.Bytes.begin() + Other + 32),
              std::vector<uint8_t>(32, 0))
        << C.Name;
  }
  ASSERT_EQ(Bench.Smm.Drives().size(), 1u);
  EXPECT_EQ(Bench.Smm.Drives()[0].AdminCredential, "correct horse");
  EXPECT_EQ(Bench.Smm.Drives()[0].UserCredential, "correct horse");
}

// Only the password's own bytes reach SMM: what follows its NUL in the
// caller's memory stays behind, and a long one is cut at the slot.
// The slot holds the credential's Length bytes and nothing of the memory
// after them, never more than its 32 bytes, the rest zero.
TEST_F(SmmHandoffTest, SendSmmDriveRecord_PasswordSlot_HoldsTheCredentialsBytesAtMost32) {
  auto &Port = Bench.AddPortDrive(Sata, 0, 0);
  struct Case {
    const char *Name;
    std::vector<char> Caller;  // the caller's buffer, 40 bytes
    UINT32 Length;             // as measured at the protocol entry
    std::string Carried;
  };
  std::vector<char> Dirty(40, 'X');
  std::memcpy(Dirty.data(), "pw\0", 3);
  std::vector<char> Long(40, 'L');
  std::vector<char> Exact(40, 'X');
  std::memcpy(Exact.data(), "0123456789abcdef0123456789ABCDEF", 32);  // no NUL within 32
  const Case Cases[] = {
      {"short, memory after it", Dirty, 2, "pw"},
      {"longer than a slot", Long, 39, std::string(32, 'L')},
      {"32 bytes, no NUL after them", Exact, 32, "0123456789abcdef0123456789ABCDEF"},
  };
  for (const Case &C : Cases) {
    const Credential Password = {(const UINT8 *)C.Caller.data(), C.Length};
    ASSERT_EQ(SendSmmDriveRecord(&Port.Instance, DRIVE_PASSWORD_ADMIN, Password, kSmmRecordModeCredential), EFI_SUCCESS)
        << C.Name;
    const sim::SmmCall &Call = LastRecordCall(Bench.Smm);
    std::vector<uint8_t> Want(32, 0);
    std::memcpy(Want.data(), C.Carried.data(), C.Carried.size());
    std::vector<uint8_t> Slot(Call.Bytes.begin() + 176, Call.Bytes.begin() + 208);
    EXPECT_EQ(Slot, Want) << C.Name << "\n got " << testsupport::Hex(Slot);
    EXPECT_EQ(Bench.Smm.DriveRecords().back().Credential, C.Carried) << C.Name;
  }
}

// The message is 240 bytes, so an unchanged CommSize clears 240 + 64 = 304 bytes, and 400 clears
// 464. A returned 0 would give only 64 and is raised to the record's 240, while 20000 is capped at
// the buffer's 9456.
struct ClearCase {
  const char *Name;
  int Returned;  // CommSize the handler leaves; -1 unchanged
  size_t Cleared;
};

// After the send no password stays in the buffer: CommSize (as left) + 64
// bytes are zero, never fewer than the record, never past the buffer.
TEST_F(SmmHandoffTest, SendSmmDriveRecord_AfterSend_ClearsCommSizePlus64) {
  const ClearCase Cases[] = {
      {"CommSize unchanged", -1, 304},
      {"handler grows CommSize", 400, 464},
      {"handler shrinks CommSize to 0", 0, 240},
      {"handler reports more than the buffer", 20000, 9456},  // the whole buffer
  };
  auto &Port = Bench.AddPortDrive(Sata, 0, 0);
  char Password[33] = "secret";
  for (const ClearCase &C : Cases) {
    Bench.Smm.ClearInjections();
    if (C.Returned >= 0) Bench.Smm.SetReturnedCommSize(SmmMessageKind::DriveRecord, (uint64_t)C.Returned);
    std::memset(gDriver.SmmCommBuffer, 0xAA, kSmmCommBufferSize);
    ASSERT_EQ(SendSmmDriveRecord(&Port.Instance, DRIVE_PASSWORD_ADMIN, testsupport::Cred(Password), kSmmRecordModeCredential),
              EFI_SUCCESS)
        << C.Name;
    size_t FirstNonZero = 0;
    while (FirstNonZero < kSmmCommBufferSize && gDriver.SmmCommBuffer[FirstNonZero] == 0) FirstNonZero++;
    EXPECT_EQ(FirstNonZero, C.Cleared) << C.Name;
    if (C.Cleared < kSmmCommBufferSize) EXPECT_EQ(gDriver.SmmCommBuffer[C.Cleared], 0xAA) << C.Name;
  }
}

TEST_F(SmmHandoffTest, SendSmmDriveRecord_SendFails_ReturnsItsStatusAndClearsTheCredential) {
  auto &Port = Bench.AddPortDrive(Sata, 0, 0);
  char Password[33] = "secret";
  Bench.Smm.FailMessages(SmmMessageKind::DriveRecord, EFI_ACCESS_DENIED);
  EXPECT_EQ(SendSmmDriveRecord(&Port.Instance, DRIVE_PASSWORD_ADMIN, testsupport::Cred(Password), kSmmRecordModeCredential),
            EFI_ACCESS_DENIED);
  EXPECT_EQ(std::vector<uint8_t>(gDriver.SmmCommBuffer, gDriver.SmmCommBuffer + 240), std::vector<uint8_t>(240, 0));
  EXPECT_TRUE(Bench.Smm.DriveRecords().empty());
}

TEST(SmmHandoffNoSmmTest, SendSmmDriveRecord_NoSmmProtocol_ReturnsLocateStatusAndClearsTheCredential) {
  SmmBench Bench(/*InstallSmm=*/false);
  auto &Port = Bench.AddPortDrive(Bench.Pci.AddEndpoint(nullptr, 2), 0, 0);
  char Password[33] = "secret";
  EXPECT_EQ(SendSmmDriveRecord(&Port.Instance, DRIVE_PASSWORD_ADMIN, testsupport::Cred(Password), kSmmRecordModeCredential),
            EFI_NOT_FOUND);
  EXPECT_EQ(std::vector<uint8_t>(gDriver.SmmCommBuffer, gDriver.SmmCommBuffer + 240), std::vector<uint8_t>(240, 0));
  EXPECT_EQ(gDriver.SmmCommunication, nullptr);

  // Located on the next use once the platform has it, and then kept.
  Bench.InstallSmm();
  EXPECT_EQ(SendSmmDriveRecord(&Port.Instance, 0, testsupport::Cred(nullptr), kSmmRecordModeDescription), EFI_SUCCESS);
  EXPECT_EQ(SendSmmDriveRecord(&Port.Instance, 0, testsupport::Cred(nullptr), kSmmRecordModeDescription), EFI_SUCCESS);
  EXPECT_EQ(gDriver.SmmCommunication, Bench.Smm.Protocol());
  EXPECT_EQ(Bench.Fw.CallCount("LocateProtocol"), 2u);
  EXPECT_EQ(Bench.Smm.AcceptedCount(SmmMessageKind::DriveRecord), 2u);
  EXPECT_TRUE(Bench.NothingLeft());
}

TEST_F(SmmHandoffTest, SendSmmDriveRecord_Refusals_SendNothing) {
  auto &Port = Bench.AddPortDrive(Sata, 0, 0);
  auto &NoPciIo = Bench.AddDirectDrive(nullptr, 0, 0);
  auto &NoController = Bench.AddPortDrive(Sata, 0, 0);
  NoController.Record.Controller = nullptr;
  DriveSecurityProtocol Kind0 = Port.Instance;
  Kind0.Kind = 0;
  DriveSecurityProtocol Kind4 = Port.Instance;
  Kind4.Kind = 4;
  char Password[33] = "secret";
  struct Case {
    const char *Name;
    DriveSecurityProtocol *Instance;
    UINT32 Mode;
    const char *Password;
    EFI_STATUS Expected;
  };
  const Case Cases[] = {
      {"mode 0", &Port.Instance, 0, nullptr, EFI_NOT_FOUND},
      {"mode 2", &Port.Instance, 2, Password, EFI_NOT_FOUND},
      {"mode 4", &Port.Instance, 4, nullptr, EFI_NOT_FOUND},
      {"kind 0", &Kind0, kSmmRecordModeDescription, nullptr, EFI_UNSUPPORTED},
      {"kind 4", &Kind4, kSmmRecordModeDescription, nullptr, EFI_UNSUPPORTED},
      {"kind 3 without PCI I/O", &NoPciIo.Instance, kSmmRecordModeDescription, nullptr, EFI_NOT_FOUND},
      {"kind 1 without controller record", &NoController.Instance, kSmmRecordModeDescription, nullptr,
       EFI_NOT_FOUND},
      {"credential without password", &Port.Instance, kSmmRecordModeCredential, nullptr, EFI_INVALID_PARAMETER},
  };
  for (const Case &C : Cases) {
    EXPECT_EQ(SendSmmDriveRecord(C.Instance, DRIVE_PASSWORD_ADMIN, testsupport::Cred(C.Password), C.Mode), C.Expected) << C.Name;
  }
  EXPECT_TRUE(Bench.Smm.Calls().empty());

  Bench.DropCommBuffer();
  EXPECT_EQ(SendSmmDriveRecord(&Port.Instance, DRIVE_PASSWORD_ADMIN, testsupport::Cred(Password), kSmmRecordModeCredential),
            EFI_NOT_READY);
  EXPECT_TRUE(Bench.Smm.Calls().empty());
}

TEST_F(SmmHandoffTest, SendSmmDriveRecord_GetLocationFails_SendsZeroLocation) {
  auto &Port = Bench.AddPortDrive(Sata, 1, 0);
  Sata.FailGetLocation();
  ASSERT_EQ(SendSmmDriveRecord(&Port.Instance, 0, testsupport::Cred(nullptr), kSmmRecordModeDescription), EFI_SUCCESS);
  const sim::SmmDriveRecordSeen &R = Bench.Smm.DriveRecords().back();
  EXPECT_EQ(R.Bus, 0);
  EXPECT_EQ(R.Device, 0);
  EXPECT_EQ(R.Function, 0);
  EXPECT_EQ(R.Port, 1);
}

struct EndOfDxeCase {
  const char *Name;
  bool InstallSmm;
  bool FailSend;
  bool ReservedBuffer;
  bool Delivered;
};

// The event is closed exactly when the address reached SMM; otherwise the
// next signal tries again.
TEST(EndOfDxeTest, EndOfDxeNotify_Table_ClosesTheEventOnlyAfterASuccessfulSend) {
  const EndOfDxeCase Cases[] = {
      {"delivered", true, false, true, true},
      {"no reserved buffer: address 0", true, false, false, true},
      {"Communicate fails", true, true, true, false},
      {"no SMM protocol", false, false, true, false},
  };
  for (const EndOfDxeCase &C : Cases) {
    SmmBench Bench(C.InstallSmm);
    if (!C.ReservedBuffer) {
      (void)gBS->FreePool(gDriver.SmmReservedBuffer);
      // A missing reserved buffer does not hold back the message: address 0 is sent and counts as
      // delivered. ReservedBufferKnown() is what tells that 0 from no message at all.
      gDriver.SmmReservedBuffer = nullptr;
    }
    if (C.FailSend) Bench.Smm.FailMessages(SmmMessageKind::ReservedBuffer, EFI_DEVICE_ERROR);
    const uint64_t Address = (uint64_t)(uintptr_t)gDriver.SmmReservedBuffer;
    (void)Bench.CreateGroupEvent(EndOfDxeNotify, gEfiEndOfDxeEventGroupGuid);
    Bench.Fw.SignalEventGroup(gEfiEndOfDxeEventGroupGuid);

    EXPECT_EQ(Bench.Fw.OpenEventCount(), C.Delivered ? 0u : 1u) << C.Name;
    EXPECT_EQ(Bench.Smm.ReservedBufferKnown(), C.Delivered) << C.Name;
    if (C.Delivered) {
      EXPECT_EQ(Bench.Smm.ReservedBufferAddress(), Address) << C.Name;
      const sim::SmmCall &Call = Bench.Smm.Calls().back();
      // The header's 24 bytes plus one 8-byte address.
      EXPECT_EQ(Call.CommSize, 32u) << C.Name;
      EXPECT_EQ(Call.MessageLength, 8u) << C.Name;
    }
    EXPECT_TRUE(Bench.Smm.Rejections().empty()) << C.Name;

    if (!C.Delivered) {  // the platform recovers: the next signal delivers and closes
      if (!C.InstallSmm) Bench.InstallSmm();
      // Nothing here clears the injected EFI_DEVICE_ERROR, so the test relies on the first signal
      // having used it up. The event from before is still registered and serves again.
      Bench.Fw.SignalEventGroup(gEfiEndOfDxeEventGroupGuid);
      EXPECT_TRUE(Bench.Smm.ReservedBufferKnown()) << C.Name;
      EXPECT_EQ(Bench.Fw.OpenEventCount(), 0u) << C.Name;
    }
    EXPECT_TRUE(Bench.NothingLeft()) << C.Name;
  }
}

TEST(EndOfDxeTest, EndOfDxeNotify_NoCommBuffer_SendsNothingAndLeavesTheEventOpen) {
  SmmBench Bench;
  // Without this buffer no message can be built, so the handler sees no call at all, unlike a send
  // that fails. The event has to survive that as well.
  Bench.DropCommBuffer();
  (void)Bench.CreateGroupEvent(EndOfDxeNotify, gEfiEndOfDxeEventGroupGuid);
  Bench.Fw.SignalEventGroup(gEfiEndOfDxeEventGroupGuid);
  EXPECT_TRUE(Bench.Smm.Calls().empty());
  EXPECT_EQ(Bench.Fw.OpenEventCount(), 1u);
  EXPECT_TRUE(Bench.NothingLeft());
}

}  // namespace
