#include "firmware/DevicePathOps.h"

#include <gtest/gtest.h>

#include <vector>

#include "platform/Firmware.h"
#include "sim/SimFirmware.h"
#include "tests/support/DriveBench.h"

namespace {

using Bytes = std::vector<uint8_t>;

Bytes Cat(std::initializer_list<Bytes> Parts) {
  Bytes Out;
  for (const Bytes &P : Parts) Out.insert(Out.end(), P.begin(), P.end());
  return Out;
}

const Bytes kAcpi = {0x02, 0x01, 0x0C, 0x00, 0xD0, 0x41, 0x03, 0x0A, 0x00, 0x00, 0x00, 0x00};
const Bytes kPci1C = {0x01, 0x01, 0x06, 0x00, 0x00, 0x1C};
const Bytes kPci02 = {0x01, 0x01, 0x06, 0x00, 0x01, 0x02};
const Bytes kEnd = {0x7F, 0xFF, 0x04, 0x00};
const Bytes kEndInstance = {0x7F, 0x01, 0x04, 0x00};
const Bytes kFileA = {0x04, 0x04, 0x08, 0x00, 'A', 0x00, 0x00, 0x00};      // "A" and its NUL
const Bytes kFileNoNul = {0x04, 0x04, 0x08, 0x00, 'A', 0x00, 'B', 0x00};  // "AB", no NUL
const Bytes kFileEmpty = {0x04, 0x04, 0x04, 0x00};                        // not even the NUL

// Gives a view of B's own storage, not a copy, so B must outlive each use of the pointer.
const EFI_DEVICE_PATH_PROTOCOL *P(const Bytes &B) { return (const EFI_DEVICE_PATH_PROTOCOL *)B.data(); }

class DevicePathOpsTest : public ::testing::Test {
 protected:
  sim::SimFirmware Fw;

  // Takes a returned path: its bytes, after checking it is a fresh pool block
  // of boot-services data; frees it.
  Bytes Take(EFI_DEVICE_PATH_PROTOCOL *Path) {
    // No path becomes an empty vector, which is how the tables spell a refused call. A valid path
    // has at least the four bytes of its end node, so the two can't be confused.
    if (Path == nullptr) return {};
    size_t Size = DevicePathSize(Path);
    EXPECT_NE(Size, 0u) << "a returned path must be valid";
    bool Pooled = false;
    for (const sim::PoolAllocation &A : Fw.LiveAllocations()) {
      if (A.Address == Path) {
        Pooled = true;
        EXPECT_EQ(A.Type, EfiBootServicesData);
        // The block must be exactly as long as the path, so a helper that rounds up or leaves
        // slack fails here.
        EXPECT_EQ(A.Size, Size);
      }
    }
    EXPECT_TRUE(Pooled) << "not a pool allocation";
    Bytes Out((const uint8_t *)Path, (const uint8_t *)Path + Size);
    EXPECT_EQ(gBS->FreePool(Path), EFI_SUCCESS);
    return Out;
  }

  void TearDown() override {
    // A result that a test forgets to pass to Take stays allocated and fails here, as does a
    // temporary that a helper leaves behind.
    EXPECT_EQ(Fw.LiveAllocationCount(), 0u);
    EXPECT_TRUE(Fw.Errors().empty());
  }
};

struct ValidityCase {
  const char *Name;
  Bytes Path;
  bool Valid;
  size_t Size;
};

// A node of Length 1 whose step would land on a 256-byte node that ends
// right before the end node.
Bytes OneByteNodeBeforeANode() {
  Bytes Node = {0x01, 0x01, 0x01, 0x00, 0x01};
  Node.resize(1 + 256, 0xAA);
  return Node;
}

TEST_F(DevicePathOpsTest, DevicePathValid_Table_JudgesEachPathAndSizesOnlyValidOnes) {
  const ValidityCase Cases[] = {
      {"root bridge, bridge, device", Cat({kAcpi, kPci1C, kPci02, kEnd}), true, 28},
      {"lone end node", kEnd, true, 4},
      {"two instances", Cat({kPci1C, kEndInstance, kPci02, kEnd}), true, 20},
      {"file path with its NUL", Cat({kAcpi, kFileA, kEnd}), true, 24},
      // Stepping 1, 2 or 3 bytes would land on a well-formed node and then
      // the end: only the header check refuses these, whatever build runs it.
      {"node of Length 1 before a node", Cat({kAcpi, OneByteNodeBeforeANode(), kEnd}), false, 0},
      {"node of Length 2 before a node", Cat({kAcpi, {0x01, 0x01, 0x02, 0x00, 0x06, 0x00, 0xAA, 0xBB}, kEnd}), false,
       0},
      {"node of Length 3 before a node", Cat({kAcpi, {0x01, 0x01, 0x03, 0x00, 0xAA, 0x05, 0x00, 0xBB}, kEnd}), false,
       0},
      {"node of Length 2", Cat({kAcpi, {0x01, 0x01, 0x02, 0x00, 0x00, 0x1C}, kEnd}), false, 0},
      {"node of Length 0", Cat({{0x01, 0x01, 0x00, 0x00}, kEnd}), false, 0},
      {"file path without its NUL", Cat({kAcpi, kFileNoNul, kEnd}), false, 0},
      {"file path without characters", Cat({kFileEmpty, kEnd}), false, 0},
      {"end node of Length 8", Cat({kAcpi, {0x7F, 0xFF, 0x08, 0x00, 0, 0, 0, 0}}), false, 0},
      {"end node of Length 3", Cat({kAcpi, {0x7F, 0xFF, 0x03, 0x00}}), false, 0},
  };
  for (const ValidityCase &C : Cases) {
    EXPECT_EQ(DevicePathValid(P(C.Path)), C.Valid ? TRUE : FALSE) << C.Name;
    EXPECT_EQ(DevicePathSize(P(C.Path)), C.Size) << C.Name;
  }
  EXPECT_FALSE(DevicePathValid(nullptr));
  EXPECT_EQ(DevicePathSize(nullptr), 0u);
}

struct JoinCase {
  const char *Name;
  const Bytes *First;  // null: no path
  const Bytes *Second;
  Bytes Expected;  // empty: no result
};

TEST_F(DevicePathOpsTest, JoinDevicePaths_Table_DropsTheFirstEndNodeAndCopiesTheRest) {
  const Bytes Root = Cat({kAcpi, kEnd});
  const Bytes Tail = Cat({kPci1C, kPci02, kEnd});
  const Bytes Damaged = Cat({kAcpi, {0x7F, 0xFF, 0x08, 0x00, 0, 0, 0, 0}});
  const JoinCase Cases[] = {
      {"two paths", &Root, &Tail,
       {0x02, 0x01, 0x0C, 0x00, 0xD0, 0x41, 0x03, 0x0A, 0x00, 0x00, 0x00, 0x00, 0x01, 0x01, 0x06, 0x00, 0x00, 0x1C,
        0x01, 0x01, 0x06, 0x00, 0x01, 0x02, 0x7F, 0xFF, 0x04, 0x00}},
      {"lone end node first", &kEnd, &Tail, Tail},
      {"no first", nullptr, &Tail, Tail},
      {"no second", &Root, nullptr, Root},
      {"neither", nullptr, nullptr, kEnd},
      {"invalid first", &Damaged, &Tail, {}},
      {"invalid second", &Root, &Damaged, {}},
      {"invalid second alone", nullptr, &Damaged, {}},
  };
  for (const JoinCase &C : Cases) {
    Bytes Got = Take(JoinDevicePaths(C.First ? P(*C.First) : nullptr, C.Second ? P(*C.Second) : nullptr));
    EXPECT_EQ(Got, C.Expected) << C.Name << "\n got " << testsupport::Hex(Got) << "\nwant " << testsupport::Hex(C.Expected);
  }
}

TEST_F(DevicePathOpsTest, AppendPathNode_Table_AddsOneNodeBeforeTheEnd) {
  const Bytes Root = Cat({kAcpi, kEnd});
  const Bytes Short = {0x01, 0x01, 0x02, 0x00};
  // Second is a bare node here, with no end node after it, so the helper may read no further than
  // the node's own length. With neither argument the result is a lone end node, not null.
  const JoinCase Cases[] = {
      {"node after the root bridge", &Root, &kPci1C,
       {0x02, 0x01, 0x0C, 0x00, 0xD0, 0x41, 0x03, 0x0A, 0x00, 0x00, 0x00, 0x00, 0x01, 0x01, 0x06, 0x00, 0x00, 0x1C,
        0x7F, 0xFF, 0x04, 0x00}},
      {"node to no path", nullptr, &kPci1C, {0x01, 0x01, 0x06, 0x00, 0x00, 0x1C, 0x7F, 0xFF, 0x04, 0x00}},
      {"no node", &Root, nullptr, Root},
      {"neither", nullptr, nullptr, kEnd},
      {"node shorter than its header", &Root, &Short, {}},
      {"file-path node without its NUL", &Root, &kFileNoNul, {}},
  };
  for (const JoinCase &C : Cases) {
    Bytes Got = Take(AppendPathNode(C.First ? P(*C.First) : nullptr, C.Second ? P(*C.Second) : nullptr));
    EXPECT_EQ(Got, C.Expected) << C.Name << "\n got " << testsupport::Hex(Got) << "\nwant " << testsupport::Hex(C.Expected);
  }
}

TEST_F(DevicePathOpsTest, JoinAndAppend_AllocationFails_GiveNoPathAndKeepNothing) {
  const Bytes Root = Cat({kAcpi, kEnd});
  Fw.FailAllocationAttempt(1);
  EXPECT_EQ(JoinDevicePaths(P(Root), P(Cat({kPci1C, kEnd}))), nullptr);
  Fw.FailAllocationAttempt(1);  // the one allocation: no temporary is built on the way
  EXPECT_EQ(AppendPathNode(P(Root), P(kPci1C)), nullptr);
  Fw.FailAllocationAttempt(1);
  EXPECT_EQ(BuildDevicePath(Root.data(), Root.size() - 4, kPci1C.data(), kPci1C.size()), nullptr);
  Fw.FailAllocationAttempt(0);
}

}  // namespace
