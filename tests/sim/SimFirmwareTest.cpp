// The simulated firmware's own semantics: later tests trust them, so a
// permissive or wrong answer here would make those tests prove nothing.
#include "sim/SimFirmware.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "platform/Firmware.h"
#include "platform/Guids.h"
#include "platform/PmTimer.h"
#include "platform/PortIo.h"
#include "sim/SimPmTimer.h"

namespace {

// Exercises the simulated boot services mostly through gBS, as a driver would call them, and
// compares the results with what the simulator recorded. Constructing the SimFirmware publishes
// the system tables, so each test starts from a new instance. Calls that break the interface's
// rules must both fail and be logged in Errors(), while ordinary negative results and injected
// failures must leave that log empty. The last tests cover the simulated power management timer,
// whose counters are static and have to start from zero for the absolute counts to hold.
const EFI_GUID kGuidA = {0x11111111, 0x2222, 0x3333, {0x44, 0x44, 0x55, 0x55, 0x55, 0x55, 0x55, 0x01}};
// Differs from kGuidA in the last byte alone, so a comparison that stops early would mix the two
// up.
const EFI_GUID kGuidB = {0x11111111, 0x2222, 0x3333, {0x44, 0x44, 0x55, 0x55, 0x55, 0x55, 0x55, 0x02}};
// The two group GUIDs also differ only in their last byte.
const EFI_GUID kGroupX = {0xAAAAAAAA, 0x2222, 0x3333, {0x44, 0x44, 0x55, 0x55, 0x55, 0x55, 0x55, 0x01}};
const EFI_GUID kGroupY = {0xAAAAAAAA, 0x2222, 0x3333, {0x44, 0x44, 0x55, 0x55, 0x55, 0x55, 0x55, 0x02}};

class SimFirmwareTest : public ::testing::Test {
 protected:
  sim::SimFirmware Fw;
  // Their addresses serve as distinct interface pointers; the handle and protocol tests compare
  // them and do not read through them.
  int A = 1, B = 2, C = 3;
};

TEST_F(SimFirmwareTest, Construction_RecordsTablesForTheCore) {
  EXPECT_EQ(gST, Fw.SystemTable());
  EXPECT_EQ(gBS, Fw.BootServices());
  EXPECT_EQ(gST->BootServices, gBS);
  EXPECT_EQ(gST->Hdr.Revision, (2u << 16) | 70u);
  EXPECT_EQ(gST->Hdr.Signature, EFI_SYSTEM_TABLE_SIGNATURE);
  // The change must show through gST, which proves that the global and the simulator share one
  // table.
  Fw.SetRevision(0x10002);
  EXPECT_EQ(gST->Hdr.Revision, 0x10002u);
}

TEST_F(SimFirmwareTest, InstallMultiple_SecondGuidAlreadyPresent_InstallsNeither) {
  EFI_HANDLE H = Fw.CreateHandle();
  ASSERT_EQ(Fw.Install(&H, kGuidB, &C), EFI_SUCCESS);

  // kGuidA comes first and could be installed by itself, so the failure on kGuidB has to undo it.
  EFI_STATUS Status = gBS->InstallMultipleProtocolInterfaces(&H, &kGuidA, &A, &kGuidB, &B, nullptr);

  EXPECT_EQ(Status, EFI_INVALID_PARAMETER);
  EXPECT_FALSE(Fw.HasProtocol(H, kGuidA));
  EXPECT_EQ(Fw.ProtocolInterface(H, kGuidB), &C);
  EXPECT_EQ(Fw.Errors().size(), 1u);
}

TEST_F(SimFirmwareTest, InstallMultiple_NullHandle_CreatesOneHandleWithBoth) {
  EFI_HANDLE H = nullptr;
  ASSERT_EQ(gBS->InstallMultipleProtocolInterfaces(&H, &kGuidA, &A, &kGuidB, &B, nullptr), EFI_SUCCESS);
  ASSERT_NE(H, nullptr);
  EXPECT_EQ(Fw.ProtocolInterface(H, kGuidA), &A);
  EXPECT_EQ(Fw.ProtocolInterface(H, kGuidB), &B);

  // The same GUID twice in one call fails and leaves no handle behind.
  EFI_HANDLE Fresh = nullptr;
  // The first pair would create a handle before the second one fails, so that handle must be
  // removed and Fresh left null.
  EXPECT_EQ(gBS->InstallMultipleProtocolInterfaces(&Fresh, &kGuidA, &A, &kGuidA, &B, nullptr),
            EFI_INVALID_PARAMETER);
  EXPECT_EQ(Fresh, nullptr);
}

TEST_F(SimFirmwareTest, UninstallMultiple_OneInterfaceMismatched_RemovesNeither) {
  EFI_HANDLE H = nullptr;
  ASSERT_EQ(gBS->InstallMultipleProtocolInterfaces(&H, &kGuidA, &A, &kGuidB, &B, nullptr), EFI_SUCCESS);

  // kGuidB is installed with &B, not &C. The valid kGuidA pair in front of it must stay installed
  // or be put back.
  EXPECT_EQ(gBS->UninstallMultipleProtocolInterfaces(H, &kGuidA, &A, &kGuidB, &C, nullptr), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Fw.ProtocolInterface(H, kGuidA), &A);
  EXPECT_EQ(Fw.ProtocolInterface(H, kGuidB), &B);

  EXPECT_EQ(gBS->UninstallMultipleProtocolInterfaces(H, &kGuidA, &A, &kGuidB, &B, nullptr), EFI_SUCCESS);
  EXPECT_FALSE(Fw.HandleExists(H));  // the last protocol gone, the handle goes too
}

TEST_F(SimFirmwareTest, InstallProtocolInterface_RefusesWhatFirmwareRefuses) {
  EFI_HANDLE H = nullptr;
  ASSERT_EQ(gBS->InstallProtocolInterface(&H, &kGuidA, EFI_NATIVE_INTERFACE, &A), EFI_SUCCESS);
  ASSERT_NE(H, nullptr);
  EXPECT_TRUE(Fw.Errors().empty());

  EXPECT_EQ(gBS->InstallProtocolInterface(&H, &kGuidA, EFI_NATIVE_INTERFACE, &B), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Fw.ProtocolInterface(H, kGuidA), &A);
  // An address that the firmware never handed out as a handle.
  EFI_HANDLE Bogus = reinterpret_cast<EFI_HANDLE>(&C);
  EXPECT_EQ(gBS->InstallProtocolInterface(&Bogus, &kGuidB, EFI_NATIVE_INTERFACE, &B), EFI_INVALID_PARAMETER);
  // Any interface type other than EFI_NATIVE_INTERFACE is refused.
  EXPECT_EQ(gBS->InstallProtocolInterface(&H, &kGuidB, (EFI_INTERFACE_TYPE)1, &B), EFI_INVALID_PARAMETER);
  // The GUID is present but with &A, so the interface pointer has to match too, and the mismatch
  // is reported as not found.
  EXPECT_EQ(gBS->UninstallProtocolInterface(H, &kGuidA, &B), EFI_NOT_FOUND);
  EXPECT_EQ(Fw.Errors().size(), 4u);
  EXPECT_EQ(gBS->UninstallProtocolInterface(H, &kGuidA, &A), EFI_SUCCESS);
}

TEST_F(SimFirmwareTest, OpenProtocol_TestAndGet) {
  EFI_HANDLE H = nullptr;
  ASSERT_EQ(Fw.Install(&H, kGuidA, &A), EFI_SUCCESS);
  // A test open needs no place to store the interface, so the null pointer is allowed here.
  EXPECT_EQ(gBS->OpenProtocol(H, &kGuidA, nullptr, nullptr, nullptr, EFI_OPEN_PROTOCOL_TEST_PROTOCOL), EFI_SUCCESS);
  EXPECT_EQ(gBS->OpenProtocol(H, &kGuidB, nullptr, nullptr, nullptr, EFI_OPEN_PROTOCOL_TEST_PROTOCOL),
            EFI_UNSUPPORTED);
  EXPECT_TRUE(Fw.Errors().empty());

  // Starts non-null so that the check below can tell a cleared output from an untouched one.
  void *Interface = &C;
  EXPECT_EQ(gBS->OpenProtocol(H, &kGuidB, &Interface, H, nullptr, EFI_OPEN_PROTOCOL_GET_PROTOCOL), EFI_UNSUPPORTED);
  EXPECT_EQ(Interface, nullptr);
  EXPECT_EQ(gBS->OpenProtocol(H, &kGuidA, &Interface, H, nullptr, EFI_OPEN_PROTOCOL_GET_PROTOCOL), EFI_SUCCESS);
  EXPECT_EQ(Interface, &A);
  EXPECT_EQ(gBS->CloseProtocol(H, &kGuidA, H, nullptr), EFI_SUCCESS);
  // The first close used up the only open recorded for this agent, so a second one finds nothing
  // to close.
  EXPECT_EQ(gBS->CloseProtocol(H, &kGuidA, H, nullptr), EFI_NOT_FOUND);

  EFI_HANDLE Unknown = reinterpret_cast<EFI_HANDLE>(&C);
  EXPECT_EQ(gBS->OpenProtocol(Unknown, &kGuidA, nullptr, nullptr, nullptr, EFI_OPEN_PROTOCOL_TEST_PROTOCOL),
            EFI_INVALID_PARAMETER);
  EXPECT_EQ(gBS->HandleProtocol(Unknown, &kGuidA, &Interface), EFI_INVALID_PARAMETER);
}

TEST_F(SimFirmwareTest, AllocatePool_RecordsTypeSizeSequenceAndFillsWithAF) {
  void *First = nullptr;
  void *Second = nullptr;
  ASSERT_EQ(gBS->AllocatePool(EfiBootServicesData, 24, &First), EFI_SUCCESS);
  ASSERT_EQ(gBS->AllocatePool(EfiRuntimeServicesData, 5, &Second), EFI_SUCCESS);

  std::vector<sim::PoolAllocation> Live = Fw.LiveAllocations();
  ASSERT_EQ(Live.size(), 2u);
  EXPECT_EQ(Live[0].Address, First);
  EXPECT_EQ(Live[0].Size, 24u);
  EXPECT_EQ(Live[0].Type, EfiBootServicesData);
  EXPECT_EQ(Live[0].Sequence, 1u);
  EXPECT_EQ(Live[1].Type, EfiRuntimeServicesData);
  EXPECT_EQ(Live[1].Sequence, 2u);
  // The fill pattern makes code that relies on zeroed pool memory fail visibly.
  for (int I = 0; I < 24; I++) {
    ASSERT_EQ(static_cast<uint8_t *>(First)[I], 0xAF) << I;
  }

  EXPECT_EQ(gBS->FreePool(First), EFI_SUCCESS);
  EXPECT_EQ(gBS->FreePool(Second), EFI_SUCCESS);
  EXPECT_EQ(Fw.LiveAllocationCount(), 0u);
  EXPECT_TRUE(Fw.Errors().empty());
}

TEST_F(SimFirmwareTest, AllocatePool_InvalidTypesAndNullOut_Refused) {
  // 0x6FFFFFFF is the last value below the OEM range, whose first value 0x70000000 appears in the
  // valid list.
  const uint32_t Invalid[] = {EfiConventionalMemory, EfiPersistentMemory, EfiUnacceptedMemoryType, EfiMaxMemoryType,
                              0x6FFFFFFF};
  for (uint32_t Type : Invalid) {
    void *Buffer = nullptr;
    EXPECT_EQ(gBS->AllocatePool((EFI_MEMORY_TYPE)Type, 8, &Buffer), EFI_INVALID_PARAMETER) << std::hex << Type;
    EXPECT_EQ(Buffer, nullptr);
  }
  EXPECT_EQ(gBS->AllocatePool(EfiBootServicesData, 8, nullptr), EFI_INVALID_PARAMETER);
  // Five invalid types and one null output pointer, each logged once.
  EXPECT_EQ(Fw.Errors().size(), 6u);
  EXPECT_EQ(Fw.LiveAllocationCount(), 0u);

  // OEM and OS ranges, and the reserved type, are valid.
  const uint32_t Valid[] = {EfiReservedMemoryType, EfiLoaderData, EfiACPIMemoryNVS, 0x70000000, 0x80000000};
  for (uint32_t Type : Valid) {
    void *Buffer = nullptr;
    ASSERT_EQ(gBS->AllocatePool((EFI_MEMORY_TYPE)Type, 8, &Buffer), EFI_SUCCESS) << std::hex << Type;
    EXPECT_EQ(gBS->FreePool(Buffer), EFI_SUCCESS);
  }
}

TEST_F(SimFirmwareTest, FailAllocationAttempt_FailsOnlyTheNthFromNow) {
  void *Buffer = nullptr;
  ASSERT_EQ(AllocateBootPool(4, &Buffer), EFI_SUCCESS);
  // Counting starts here and not at the first allocation: Next is attempt 1 and succeeds, Failed
  // is attempt 2.
  Fw.FailAllocationAttempt(2);

  void *Next = nullptr;
  void *Failed = &A;
  void *After = nullptr;
  EXPECT_EQ(AllocateBootPool(4, &Next), EFI_SUCCESS);
  EXPECT_EQ(gBS->AllocatePool(EfiBootServicesData, 4, &Failed), EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(AllocateBootPool(4, &After), EFI_SUCCESS);
  // Attempts include the injected failure, 1 + 3, while the count of allocations has only the
  // three that succeeded.
  EXPECT_EQ(Fw.AllocationAttempts(), 4u);
  EXPECT_EQ(Fw.AllocationCount(), 3u);
  EXPECT_EQ(Fw.LiveAllocationCount(), 3u);
  EXPECT_TRUE(Fw.Errors().empty());  // an injected failure is not a caller's fault
  WipeAndFreePool(Buffer, 4);
  WipeAndFreePool(Next, 4);
  WipeAndFreePool(After, 4);
}

TEST_F(SimFirmwareTest, FreePool_DoubleUnknownAndNull_RefusedAndLogged) {
  void *Buffer = nullptr;
  ASSERT_EQ(AllocateBootPool(16, &Buffer), EFI_SUCCESS);
  ASSERT_EQ(gBS->FreePool(Buffer), EFI_SUCCESS);
  // The pointer is used only as an address. The firmware must remember released blocks to report
  // this as a double free and not as an unknown pointer.
  EXPECT_EQ(gBS->FreePool(Buffer), EFI_INVALID_PARAMETER);
  EXPECT_EQ(gBS->FreePool(&A), EFI_INVALID_PARAMETER);
  EXPECT_EQ(gBS->FreePool(nullptr), EFI_INVALID_PARAMETER);
  ASSERT_EQ(Fw.Errors().size(), 3u);
  EXPECT_NE(Fw.Errors()[0].find("double free"), std::string::npos) << Fw.Errors()[0];
}

TEST_F(SimFirmwareTest, FreeObserver_SeesTheBytesBeforeTheBlockIsReleased) {
  std::vector<uint8_t> Seen;
  size_t SeenSize = 0;
  // The bytes are copied inside the callback because the block is released once it returns. The
  // parameter A hides the fixture's member of that name.
  Fw.SetFreeObserver([&](const sim::PoolAllocation &A, const uint8_t *Bytes) {
    SeenSize = A.Size;
    Seen.assign(Bytes, Bytes + A.Size);
  });
  uint8_t *Buffer = nullptr;
  ASSERT_EQ(AllocateBootPool(3, reinterpret_cast<void **>(&Buffer)), EFI_SUCCESS);
  Buffer[0] = 's';
  Buffer[1] = 'e';
  Buffer[2] = 'c';
  ASSERT_EQ(gBS->FreePool(Buffer), EFI_SUCCESS);
  // The size is the one requested, not one rounded up for alignment.
  EXPECT_EQ(SeenSize, 3u);
  EXPECT_EQ(Seen, (std::vector<uint8_t>{'s', 'e', 'c'}));
}

TEST_F(SimFirmwareTest, CopyMem_OverlappingRanges_CopiesAsIfThroughATemporary) {
  uint8_t Bytes[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  // Bytes 0 to 4 move to 2 to 6. A plain forward loop would read its own output and give 1 2 1 2 1
  // 2 1 8.
  gBS->CopyMem(Bytes + 2, Bytes, 5);
  EXPECT_EQ(std::vector<uint8_t>(Bytes, Bytes + 8), (std::vector<uint8_t>{1, 2, 1, 2, 3, 4, 5, 8}));
  gBS->CopyMem(Bytes, Bytes + 3, 5);
  EXPECT_EQ(std::vector<uint8_t>(Bytes, Bytes + 8), (std::vector<uint8_t>{2, 3, 4, 5, 8, 4, 5, 8}));
  // SetMem takes the size before the value, the reverse of memset: six bytes become zero and both
  // ends stay.
  gBS->SetMem(Bytes + 1, 6, 0);
  EXPECT_EQ(std::vector<uint8_t>(Bytes, Bytes + 8), (std::vector<uint8_t>{2, 0, 0, 0, 0, 0, 0, 8}));
}

// Holds one entry per notification in the order they ran, with the TPL in force at that moment.
struct NotifyLog {
  std::vector<std::pair<EFI_EVENT, EFI_TPL>> Runs;
};
// The Context argument is already used as the close switch, so the notify function finds its log
// here. A test must set it before any event can fire, as the function does not check for null, and
// resets it because the log is a local variable.
NotifyLog *gNotifyLog = nullptr;

// A non-null Context asks the function to close the event it is running for; the pointer itself is
// not read.
VOID EFIAPI RecordNotify(EFI_EVENT Event, VOID *Context) {
  gNotifyLog->Runs.emplace_back(Event, sim::SimFirmware::Current()->CurrentTpl());
  if (Context != nullptr) {
    // A notify that closes its own event, as the driver's do.
    EXPECT_EQ(gBS->CloseEvent(Event), EFI_SUCCESS);
  }
}

TEST_F(SimFirmwareTest, EventGroup_SignalOfOneMember_RunsEveryMemberAtCallback) {
  NotifyLog Log;
  gNotifyLog = &Log;
  EFI_EVENT X1 = nullptr, X2 = nullptr, Y = nullptr;
  ASSERT_EQ(gBS->CreateEventEx(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, RecordNotify, nullptr, &kGroupX, &X1), EFI_SUCCESS);
  // &A is passed only to be non-null, so X2 closes itself while its group is still being
  // processed.
  ASSERT_EQ(gBS->CreateEventEx(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, RecordNotify, &A, &kGroupX, &X2), EFI_SUCCESS);
  ASSERT_EQ(gBS->CreateEventEx(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, RecordNotify, nullptr, &kGroupY, &Y), EFI_SUCCESS);

  // Signalled at TPL_APPLICATION, below the notify level, so both members have run by the time the
  // call returns.
  ASSERT_EQ(gBS->SignalEvent(X1), EFI_SUCCESS);
  ASSERT_EQ(Log.Runs.size(), 2u);
  EXPECT_EQ(Log.Runs[0], std::make_pair(X1, TPL_CALLBACK));
  EXPECT_EQ(Log.Runs[1], std::make_pair(X2, TPL_CALLBACK));
  EXPECT_EQ(Fw.OpenEventCount(), 2u);  // X2 closed itself
  EXPECT_EQ(Fw.CurrentTpl(), TPL_APPLICATION);

  Fw.SignalEventGroup(kGroupY);
  ASSERT_EQ(Log.Runs.size(), 3u);
  EXPECT_EQ(Log.Runs[2].first, Y);

  // X2 is already closed, so closing it again is a caller's error and is logged.
  EXPECT_EQ(gBS->CloseEvent(X2), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Fw.Errors().size(), 1u);
  gNotifyLog = nullptr;
}

TEST_F(SimFirmwareTest, Event_SignalledAtRaisedTpl_RunsOnRestore) {
  NotifyLog Log;
  gNotifyLog = &Log;
  EFI_EVENT E = nullptr;
  ASSERT_EQ(gBS->CreateEventEx(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, RecordNotify, nullptr, &kGroupX, &E), EFI_SUCCESS);
  // TPL_NOTIFY lies above TPL_CALLBACK, so the notification has to wait.
  EFI_TPL Old = gBS->RaiseTPL(TPL_NOTIFY);
  Fw.SignalEventGroup(kGroupX);
  EXPECT_TRUE(Log.Runs.empty());
  // Lowering the level runs the waiting notification before the call returns, at its own TPL and
  // not at the one being restored.
  gBS->RestoreTPL(Old);
  ASSERT_EQ(Log.Runs.size(), 1u);
  EXPECT_EQ(Log.Runs[0].second, TPL_CALLBACK);
  EXPECT_EQ(gBS->CloseEvent(E), EFI_SUCCESS);

  // A notify type needs a function and a TPL above TPL_APPLICATION.
  EXPECT_EQ(gBS->CreateEventEx(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, nullptr, nullptr, &kGroupX, &E), EFI_INVALID_PARAMETER);
  EXPECT_EQ(gBS->CreateEventEx(EVT_NOTIFY_SIGNAL, TPL_APPLICATION, RecordNotify, nullptr, &kGroupX, &E),
            EFI_INVALID_PARAMETER);
  // Neither failed creation may leave an event behind or run the function.
  EXPECT_TRUE(Log.Runs.size() == 1u && Fw.OpenEventCount() == 0u);
  gNotifyLog = nullptr;
}

// Device paths built from raw nodes: PCI root, then bridges/devices.
std::vector<uint8_t> Path(std::initializer_list<std::pair<uint8_t, uint8_t>> PciNodes) {
  // Node lengths are 16-bit little-endian: 12 for the root, 6 for each PCI node and 4 for the end
  // node. A path with one PCI node therefore takes 22 bytes.
  std::vector<uint8_t> Bytes = {ACPI_DEVICE_PATH, ACPI_DP, 12, 0, 0xD0, 0x41, 0x03, 0x0A, 0, 0, 0, 0};
  for (auto [Function, Device] : PciNodes) {
    // The function comes before the device in a PCI node, so {0, 0x1C} means device 1C, function
    // 0.
    Bytes.insert(Bytes.end(), {HARDWARE_DEVICE_PATH, HW_PCI_DP, 6, 0, Function, Device});
  }
  Bytes.insert(Bytes.end(), {END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE, 4, 0});
  return Bytes;
}

TEST_F(SimFirmwareTest, LocateDevicePath_PicksLongestPrefixWithTheProtocol) {
  std::vector<uint8_t> Root = Path({});
  std::vector<uint8_t> Bridge = Path({{0, 0x1C}});
  std::vector<uint8_t> Deeper = Path({{0, 0x1C}, {0, 0}});  // lacks kGuidA
  std::vector<uint8_t> Other = Path({{0, 0x1D}});
  // One node longer than Deeper, so three of the installed paths are true prefixes of it: Root,
  // Bridge and Deeper.
  std::vector<uint8_t> Target = Path({{0, 0x1C}, {0, 0}, {1, 2}});

  // Installed deepest first, so a search that keeps the last match fails.
  EFI_HANDLE HRoot = nullptr, HBridge = nullptr, HDeeper = nullptr, HOther = nullptr;
  ASSERT_EQ(Fw.Install(&HDeeper, gEfiDevicePathProtocolGuid, Deeper.data()), EFI_SUCCESS);
  ASSERT_EQ(gBS->InstallMultipleProtocolInterfaces(&HBridge, &gEfiDevicePathProtocolGuid, Bridge.data(), &kGuidA,
                                                   &B, nullptr),
            EFI_SUCCESS);
  ASSERT_EQ(gBS->InstallMultipleProtocolInterfaces(&HRoot, &gEfiDevicePathProtocolGuid, Root.data(), &kGuidA, &A,
                                                   nullptr),
            EFI_SUCCESS);
  ASSERT_EQ(gBS->InstallMultipleProtocolInterfaces(&HOther, &gEfiDevicePathProtocolGuid, Other.data(), &kGuidA, &C,
                                                   nullptr),
            EFI_SUCCESS);

  EFI_DEVICE_PATH_PROTOCOL *Remaining = reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL *>(Target.data());
  EFI_HANDLE Found = nullptr;
  // Deeper matches more nodes but lacks kGuidA, so the search has to fall back to the bridge.
  // Remaining moves past the 12-byte root and the 6-byte bridge node to the first node not
  // matched.
  ASSERT_EQ(gBS->LocateDevicePath(&kGuidA, &Remaining, &Found), EFI_SUCCESS);
  EXPECT_EQ(Found, HBridge);
  EXPECT_EQ(reinterpret_cast<uint8_t *>(Remaining), Target.data() + 12 + 6);

  // With the device path protocol itself, the deeper handle matches.
  Remaining = reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL *>(Target.data());
  ASSERT_EQ(gBS->LocateDevicePath(&gEfiDevicePathProtocolGuid, &Remaining, &Found), EFI_SUCCESS);
  EXPECT_EQ(Found, HDeeper);
  EXPECT_EQ(reinterpret_cast<uint8_t *>(Remaining), Target.data() + 12 + 12);

  // Only a node-wise prefix counts: 00:1D is no prefix of 00:1C/...
  std::vector<uint8_t> Elsewhere = {HARDWARE_DEVICE_PATH, HW_PCI_DP, 6, 0, 0, 0x1C,
                                    END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE, 4, 0};
  Remaining = reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL *>(Elsewhere.data());
  EXPECT_EQ(gBS->LocateDevicePath(&kGuidA, &Remaining, &Found), EFI_NOT_FOUND);
  EXPECT_EQ(reinterpret_cast<uint8_t *>(Remaining), Elsewhere.data());

  // A second handle with an identical path is refused.
  EFI_HANDLE Duplicate = nullptr;
  // Same bytes at another address, so the refusal depends on comparing the contents and not the
  // pointers.
  std::vector<uint8_t> Copy = Bridge;
  EXPECT_EQ(gBS->InstallMultipleProtocolInterfaces(&Duplicate, &gEfiDevicePathProtocolGuid, Copy.data(), nullptr),
            EFI_ALREADY_STARTED);
}

TEST_F(SimFirmwareTest, LocateHandleBuffer_BufferComesFromThePoolInCreationOrder) {
  EFI_HANDLE H1 = nullptr, H2 = nullptr, H3 = nullptr;
  ASSERT_EQ(Fw.Install(&H1, kGuidA, &A), EFI_SUCCESS);
  ASSERT_EQ(Fw.Install(&H2, kGuidB, &B), EFI_SUCCESS);
  ASSERT_EQ(Fw.Install(&H3, kGuidA, &C), EFI_SUCCESS);

  UINTN Count = 0;
  EFI_HANDLE *Handles = nullptr;
  ASSERT_EQ(gBS->LocateHandleBuffer(ByProtocol, &kGuidA, nullptr, &Count, &Handles), EFI_SUCCESS);
  ASSERT_EQ(Count, 2u);
  EXPECT_EQ(Handles[0], H1);
  EXPECT_EQ(Handles[1], H3);
  // The handle list is itself a pool allocation that the caller must free, so it shows among the
  // live blocks.
  ASSERT_EQ(Fw.LiveAllocationCount(), 1u);
  EXPECT_EQ(Fw.LiveAllocations()[0].Address, Handles);
  EXPECT_EQ(gBS->FreePool(Handles), EFI_SUCCESS);

  const EFI_GUID Absent = {0x1, 0x2, 0x3, {0}};
  EXPECT_EQ(gBS->LocateHandleBuffer(ByProtocol, &Absent, nullptr, &Count, &Handles), EFI_NOT_FOUND);
  // Count held 2 and Handles a freed address from the earlier call; both have to be cleared on
  // failure.
  EXPECT_EQ(Count, 0u);
  EXPECT_EQ(Handles, nullptr);

  // The next allocation is the one for the handle list, so the lookup itself has to report the
  // shortage.
  Fw.FailAllocationAttempt(1);
  EXPECT_EQ(gBS->LocateHandleBuffer(ByProtocol, &kGuidA, nullptr, &Count, &Handles), EFI_OUT_OF_RESOURCES);

  void *Interface = nullptr;
  EXPECT_EQ(gBS->LocateProtocol(&kGuidB, nullptr, &Interface), EFI_SUCCESS);
  EXPECT_EQ(Interface, &B);
  EXPECT_EQ(gBS->LocateProtocol(&Absent, nullptr, &Interface), EFI_NOT_FOUND);
  EXPECT_TRUE(Fw.Errors().empty());
}

TEST_F(SimFirmwareTest, UnimplementedService_ReturnsUnsupportedAndLogs) {
  EXPECT_EQ(gBS->Stall(10), EFI_UNSUPPORTED);
  ASSERT_EQ(Fw.Errors().size(), 1u);
  EXPECT_NE(Fw.Errors()[0].find("Stall"), std::string::npos);
  // A call is counted even when the service refuses it.
  EXPECT_EQ(Fw.CallCount("Stall"), 1u);
  EXPECT_EQ(Fw.CallCount("AllocatePool"), 0u);
}

TEST_F(SimFirmwareTest, PmTimer_StallTakesVirtualTimeInOneRun) {
  PmTimerStall(kPmTimerFrequency / 10);  // 100 ms
  // 3579545 / 10 is 357954 ticks in whole numbers. The stall may overrun by less than two timer
  // steps, but must never end early.
  EXPECT_GE(sim::SimPmTimer::ElapsedTicks(), 357954u);
  EXPECT_LT(sim::SimPmTimer::ElapsedTicks(), 357954u + 2 * sim::SimPmTimer::kDefaultStep);
  EXPECT_GE(sim::SimPmTimer::ReadCount(), 100u);
  EXPECT_LE(sim::SimPmTimer::ReadCount(), 102u);
  EXPECT_EQ(sim::SimPmTimer::StallCount(), 1u);
  EXPECT_NEAR(sim::SimPmTimer::ElapsedSeconds(), 0.1, 0.002);

  // Activity between two stalls separates them; a service call counts.
  sim::SimPmTimer::NoteActivity();
  PmTimerStall(1000);
  (void)gBS->SetMem(&A, sizeof(A), 0);
  PmTimerStall(1000);
  PmTimerStall(1000);  // back to back: one run
  EXPECT_EQ(sim::SimPmTimer::StallCount(), 3u);
  EXPECT_TRUE(Fw.Errors().empty());
}

TEST_F(SimFirmwareTest, PmTimer_CounterWrapsAt24Bits) {
  sim::SimPmTimer::SetCounter(0xFFFFFF - 100);
  EXPECT_EQ(IoRead32(kPmTimerPort), 0xFFFFFFu - 100);
  // A read returns the current value and then advances the counter by one step. A step above 100
  // passes the 24-bit limit here, leaving the step minus 101.
  EXPECT_EQ(IoRead32(kPmTimerPort), (0xFFFFFFu - 100 + sim::SimPmTimer::kDefaultStep) & 0xFFFFFF);

  // A stall across the wrap still waits its full length.
  sim::SimPmTimer::SetCounter(0xFFFFFF - 5000);
  // The elapsed total keeps growing across the counter's wrap, so a plain difference measures the
  // wait.
  uint64_t Before = sim::SimPmTimer::ElapsedTicks();
  PmTimerStall(50000);
  uint64_t Waited = sim::SimPmTimer::ElapsedTicks() - Before;
  EXPECT_GE(Waited, 50000u);
  EXPECT_LT(Waited, 50000u + 2 * sim::SimPmTimer::kDefaultStep);
}

TEST_F(SimFirmwareTest, PortRead_OtherThanTimer_Logged) {
  (void)IoRead32(kPmTimerPort + 4);  // the value read is of no interest
  ASSERT_EQ(Fw.Errors().size(), 1u);
  // The bad access appears in the timer's own log as well as in the firmware's, and it does not
  // count as a timer read.
  EXPECT_EQ(sim::SimPmTimer::Errors().size(), 1u);
  EXPECT_EQ(sim::SimPmTimer::ReadCount(), 0u);
}

}  // namespace
