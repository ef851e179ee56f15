/*
 * Checks how a storage record pointer and a kind number (port, controller or direct) are resolved
 * to a drive's context, handle, security interface and other properties. The kind travels beside
 * the pointer and decides how the record is read, so the two must match. Apart from the invalid
 * kinds, the tests build records on the stack, pass them through AsStorageRecord and compare the
 * answers with the addresses and values planted in them. ContextDispatch takes record and kind
 * directly, while InstanceDispatch takes them from an instance's Owner and Kind and must reach the
 * same context.
 */
#include "records/DeviceRecords.h"

#include <gtest/gtest.h>

#include "records/DriveSecurityProtocol.h"

namespace {

// Never dereferenced by a correct dispatch: an invalid kind is refused first.
StorageDeviceRecord *const kUnreadable = reinterpret_cast<StorageDeviceRecord *>(uintptr_t{0x10});

// Made-up addresses that the tests compare but never dereference. N must not be 0, since that
// gives null, which stands for an empty slot.
DriveContext *FakeContext(uintptr_t N) { return reinterpret_cast<DriveContext *>(0x1000 * N); }
EFI_HANDLE FakeHandle(uintptr_t N) { return reinterpret_cast<EFI_HANDLE>(0x2000 * N); }

TEST(DeviceRecordsTest, InvalidKind_UnsupportedBeforeTheRecordIsRead) {
  // 0 and 4 lie just outside the valid kinds 1 to 3; 0xFFFFFFFF would pass an upper bound check
  // done on a signed value.
  for (UINT32 Kind : {0u, 4u, 0xFFFFFFFFu}) {
    // Starts non-null, so the null expected below proves that the dispatch clears its output even
    // when it refuses the kind.
    DriveContext *Context = FakeContext(1);
    EXPECT_EQ(ContextDispatch(kUnreadable, Kind, &Context), EFI_UNSUPPORTED) << Kind;
    EXPECT_EQ(Context, nullptr);
    DriveSecurityProtocol Instance{};
    Instance.Owner = kUnreadable;
    Instance.Kind = Kind;
    EXPECT_EQ(InstanceDispatch(&Instance, &Context), EFI_UNSUPPORTED) << Kind;
    // These lookups return no status, so null is their answer to an invalid kind.
    EXPECT_EQ(RecordDriveHandle(kUnreadable, Kind), nullptr);
    EXPECT_EQ(RecordSecurityInterface(kUnreadable, Kind), nullptr);
    EXPECT_EQ(RecordContextSlot(kUnreadable, Kind), nullptr);
    EXPECT_EQ(RecordInstanceSlot(kUnreadable, Kind), nullptr);
  }
}

TEST(DeviceRecordsTest, ContextDispatch_EachKindReadsItsOwnSlot) {
  PortDeviceRecord Port{};
  ControllerRecord Controller{};
  // A list head linked to itself is an empty list.
  Controller.DeviceList.ForwardLink = Controller.DeviceList.BackLink = &Controller.DeviceList;
  DirectDeviceRecord Direct{};
  struct Case {
    StorageDeviceRecord *Record;
    UINT32 Kind;
    DriveContext **Slot;
  } Cases[] = {
      {AsStorageRecord(&Port), kDeviceKindPort, &Port.Context},
      {AsStorageRecord(&Controller), kDeviceKindController, &Controller.Context},
      {AsStorageRecord(&Direct), kDeviceKindDirect, &Direct.Context},
  };
  uintptr_t N = 1;
  for (const Case &C : Cases) {
    // The slots are given contexts 1 to 3, so a leftover 9 cannot be mistaken for one that was
    // found.
    DriveContext *Context = FakeContext(9);
    EXPECT_EQ(ContextDispatch(C.Record, C.Kind, &Context), EFI_NOT_FOUND) << C.Kind;
    EXPECT_EQ(Context, nullptr);
    // With a valid kind, a null record counts as no drive and not as an unsupported kind.
    EXPECT_EQ(ContextDispatch(nullptr, C.Kind, &Context), EFI_NOT_FOUND) << C.Kind;

    *C.Slot = FakeContext(N);
    EXPECT_EQ(RecordContextSlot(C.Record, C.Kind), C.Slot);
    ASSERT_EQ(ContextDispatch(C.Record, C.Kind, &Context), EFI_SUCCESS) << C.Kind;
    EXPECT_EQ(Context, FakeContext(N));

    DriveSecurityProtocol Instance{};
    Instance.Owner = C.Record;
    Instance.Kind = C.Kind;
    // Context already holds the expected value from the call above; without this reset, an
    // InstanceDispatch that wrote nothing would pass.
    Context = nullptr;
    ASSERT_EQ(InstanceDispatch(&Instance, &Context), EFI_SUCCESS) << C.Kind;
    EXPECT_EQ(Context, FakeContext(N));
    N++;
  }
  EXPECT_EQ(RecordInstanceSlot(Cases[0].Record, kDeviceKindPort), &Port.SecurityInstance);
  EXPECT_EQ(RecordInstanceSlot(Cases[1].Record, kDeviceKindController), &Controller.SecurityInstance);
  EXPECT_EQ(RecordInstanceSlot(Cases[2].Record, kDeviceKindDirect), &Direct.SecurityInstance);
}

TEST(DeviceRecordsTest, ControllerRecord_EmptyList_NoDrive) {
  ControllerRecord Controller{};
  StorageDeviceRecord *Record = AsStorageRecord(&Controller);
  // Never initialised, then initialised empty: both mean no drive.
  for (int Pass = 0; Pass < 2; Pass++) {
    EXPECT_EQ(RecordFirstDevice(Record, kDeviceKindController), nullptr);
    EXPECT_EQ(RecordDriveHandle(Record, kDeviceKindController), nullptr);
    EXPECT_EQ(RecordSecurityInterface(Record, kDeviceKindController), nullptr);
    DriveContext *Context = FakeContext(1);
    EXPECT_EQ(ContextDispatch(Record, kDeviceKindController, &Context), EFI_NOT_FOUND);
    // The first pass ran with the null links left by the zero initialisation. Linking the head to
    // itself here gives the second pass a properly initialised empty list.
    Controller.DeviceList.ForwardLink = Controller.DeviceList.BackLink = &Controller.DeviceList;
  }
}

TEST(DeviceRecordsTest, ControllerRecord_UsesFirstDeviceOnTheList) {
  ControllerRecord Controller{};
  ControllerDeviceEntry First{}, Second{};
  LIST_ENTRY *Head = &Controller.DeviceList;
  // Builds the ring Head, First, Second and back to Head. The second entry is there so that taking
  // the last device, or following BackLink, gives a different answer from taking the first.
  Head->ForwardLink = &First.Link;
  First.Link = {&Second.Link, Head};
  Second.Link = {Head, &First.Link};
  Head->BackLink = &Second.Link;
  First.DeviceHandle = FakeHandle(1);
  Second.DeviceHandle = FakeHandle(2);
  EFI_PCI_IO_PROTOCOL PciIo{};
  Controller.PciIo = &PciIo;

  StorageDeviceRecord *Record = AsStorageRecord(&Controller);
  EXPECT_EQ(RecordFirstDevice(Record, kDeviceKindController), &First);
  EXPECT_EQ(RecordDriveHandle(Record, kDeviceKindController), FakeHandle(1));
  // A controller's security interface is embedded in the device entry, so the address of that
  // member is expected; port and direct records hold a pointer to theirs.
  EXPECT_EQ(RecordSecurityInterface(Record, kDeviceKindController), &First.StorageSecurity);
  EXPECT_EQ(RecordPciIo(Record, kDeviceKindController), &PciIo);
  EXPECT_EQ(RecordMediaId(Record, kDeviceKindController), 0u);
  // A controller record is not a kind-1 or kind-3 record.
  EXPECT_EQ(RecordFirstDevice(Record, kDeviceKindPort), nullptr);
}

TEST(DeviceRecordsTest, PortRecord_RolesAndMissingReferences) {
  EFI_BLOCK_IO_MEDIA Media{};
  // Non-zero, because 0 is the answer when no media can be reached.
  Media.MediaId = 0x5A17;
  EFI_BLOCK_IO_PROTOCOL BlockIo{};
  BlockIo.Media = &Media;
  EFI_PCI_IO_PROTOCOL PciIo{};
  PortControllerRecord PortController{FakeHandle(3), &PciIo};
  EFI_STORAGE_SECURITY_COMMAND_PROTOCOL Security{};
  PortDeviceRecord Port{};
  Port.DeviceHandle = FakeHandle(4);
  Port.StorageSecurity = &Security;
  Port.BlockIo = &BlockIo;
  Port.Controller = &PortController;
  Port.Port = 5;
  Port.PortMultiplierPort = 0x0F;
  StorageDeviceRecord *Record = AsStorageRecord(&Port);

  EXPECT_EQ(RecordDriveHandle(Record, kDeviceKindPort), FakeHandle(4));
  EXPECT_EQ(RecordSecurityInterface(Record, kDeviceKindPort), &Security);
  EXPECT_EQ(RecordMediaId(Record, kDeviceKindPort), 0x5A17u);
  EXPECT_EQ(RecordPciIo(Record, kDeviceKindPort), &PciIo);
  EXPECT_EQ(RecordPort(Record, kDeviceKindPort), 5);
  EXPECT_EQ(RecordPortMultiplierPort(Record, kDeviceKindPort), 0x0F);
  // A port record answers 0 or null for the properties that are set only on a direct record here.
  EXPECT_EQ(RecordLongTimeout(Record, kDeviceKindPort), 0);
  EXPECT_EQ(RecordDeviceBlock(Record, kDeviceKindPort), nullptr);

  // The references are cut from the far end inwards. Media goes first while BlockIo is still
  // linked, so each missing link on the way to the media id is tested by itself.
  BlockIo.Media = nullptr;
  EXPECT_EQ(RecordMediaId(Record, kDeviceKindPort), 0u);
  Port.BlockIo = nullptr;
  EXPECT_EQ(RecordMediaId(Record, kDeviceKindPort), 0u);
  Port.Controller = nullptr;
  EXPECT_EQ(RecordPciIo(Record, kDeviceKindPort), nullptr);
}

TEST(DeviceRecordsTest, DirectRecord_Roles) {
  EFI_PCI_IO_PROTOCOL PciIo{};
  EFI_STORAGE_SECURITY_COMMAND_PROTOCOL Security{};
  DirectDeviceRecord Direct{};
  Direct.DeviceHandle = FakeHandle(6);
  Direct.StorageSecurity = &Security;
  Direct.PciIo = &PciIo;
  // Set to 1 so that it differs from the 0 a port record reports.
  Direct.LongTimeout = 1;
  StorageDeviceRecord *Record = AsStorageRecord(&Direct);

  EXPECT_EQ(RecordDriveHandle(Record, kDeviceKindDirect), FakeHandle(6));
  EXPECT_EQ(RecordSecurityInterface(Record, kDeviceKindDirect), &Security);
  EXPECT_EQ(RecordPciIo(Record, kDeviceKindDirect), &PciIo);
  EXPECT_EQ(RecordMediaId(Record, kDeviceKindDirect), 0u);
  EXPECT_EQ(RecordLongTimeout(Record, kDeviceKindDirect), 1);
  EXPECT_EQ(RecordDeviceBlock(Record, kDeviceKindDirect), Direct.DeviceBlock);
  EXPECT_EQ(RecordPort(Record, kDeviceKindDirect), 0);
}

}  // namespace
