// The Enterprise user unlock reads Band1's RangeLength before it writes
// anything: the status it returns always says what the drive now holds.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "ops/UnlockReset.h"
#include "sim/TransportTap.h"
#include "tests/support/CredentialBuffers.h"
#include "tests/support/DriveBench.h"

namespace {

using sim::Authority;
using testsupport::DriveBench;

std::vector<uint8_t> Reversed(const std::string &Text) { return std::vector<uint8_t>(Text.rbegin(), Text.rend()); }

sim::DriveConfig Enterprise() {
  sim::DriveConfig C;
  C.ssc = sim::Ssc::Enterprise;
  return C;
}

// Where the value named "RangeLength" begins in an answer, or null.
UINT8 *RangeLengthValue(UINT8 *Buffer, UINTN Size) {
  static const UINT8 kName[] = {0xAB, 'R', 'a', 'n', 'g', 'e', 'L', 'e', 'n', 'g', 't', 'h'};
  UINT8 *End = Buffer + Size;
  UINT8 *At = std::search(Buffer, End, kName, kName + sizeof(kName));
  return At == End ? nullptr : At + sizeof(kName);
}

struct Case {
  const char *Name;
  uint64_t Length;
  std::function<void(UINT8 *Value)> Rewrite;  // the answer's value, in place
  uint8_t ForcedGetStatus;                    // nonzero: the Get is refused with it
  EFI_STATUS Expected;
};

TEST(EnterpriseUserUnlockE2e, Band1RangeLength_DecidesBeforeAnythingIsWritten) {
  const Case Cases[] = {
      {"empty band", 0, nullptr, 0, EFI_NOT_FOUND},
      {"4096 blocks", 4096, nullptr, 0, EFI_SUCCESS},
      {"2^32 blocks, nothing in the low 4 bytes", 1ull << 32, nullptr, 0, EFI_SUCCESS},
      {"the highest byte alone", 1ull << 56, nullptr, 0, EFI_SUCCESS},
      // 88 01 00 .. 00 becomes a list of nine bytes: wider than a uinteger_8.
      {"nine bytes wide", 1ull << 56,
       [](UINT8 *V) {
         std::memset(V, 0, 9);
         V[0] = 0xF0;
         V[8] = 0xF1;
       },
       0, EFI_DEVICE_ERROR},
      // A list opened and never closed.
      {"undecodable", 4096, [](UINT8 *V) { V[0] = 0xF0; }, 0, EFI_DEVICE_ERROR},
      {"Get refused", 4096, nullptr, 0x3F, EFI_DEVICE_ERROR},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.Name);
    DriveBench Bench{Enterprise()};
    ASSERT_EQ(Bench.BringUp(), EFI_SUCCESS);
    Bench.Drive().SetPin(Authority::BandMaster1, Reversed("band1-user"));
    Bench.Drive().SetBandRange(1, 0, C.Length);
    sim::TransportTap Tap(Bench.Drive().Protocol());
    bool Rewritten = false;
    if (C.Rewrite) {
      Tap.RewriteAnswers([&](UINT8 *Buffer, UINTN Size, UINTN *) {
        UINT8 *Value = RangeLengthValue(Buffer, Size);
        if (Value != nullptr) {
          C.Rewrite(Value);
          Rewritten = true;
        }
      });
    }
    if (C.ForcedGetStatus != 0) {
      Bench.Drive().ForceStatusOnMethod(3, C.ForcedGetStatus);  // StartSession, Authenticate, the Get
    }
    const uint32_t Methods = Bench.Drive().MethodCount();

    EXPECT_EQ(UnlockDrive(Bench.Context(), testsupport::Cred("band1-user"), kUser1Password), C.Expected) << Bench.Traces();

    EXPECT_EQ(Rewritten, C.Rewrite != nullptr);
    // StartSession, Authenticate, the Get, and only after a covering answer
    // the Set; End of Session is no method.
    EXPECT_EQ(Bench.Drive().MethodCount() - Methods, C.Expected == EFI_SUCCESS ? 4u : 3u) << Bench.Traces();
    EXPECT_EQ(Bench.Drive().Trace().find("Band1.Set") != std::string::npos, C.Expected == EFI_SUCCESS);
    EXPECT_EQ(Bench.Drive().OpenSessionCount(), 0u);
    EXPECT_TRUE(Bench.Clean());
  }
}

}  // namespace
