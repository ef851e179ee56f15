// Every public operation with its k-th SendData or ReceiveData failed, for
// every k the operation reaches, on every record kind and security subsystem
// class; a session stays open on the drive only when the failed call itself
// leaves it there.
#include <gtest/gtest.h>

#include <cstring>

#include "tests/robustness/SweepCatalog.h"

namespace {

using robust::Operations;
using robust::Outcome;
using robust::Platform;
using robust::Sound;
using robust::SweepCase;

constexpr size_t kPayloadOffset = 56;

bool Calls(const sim::TransportCallRecord &Send, const uint8_t (&Method)[8]) {
  static const uint8_t kSmUid[8] = {0, 0, 0, 0, 0, 0, 0, 0xFF};
  const std::vector<uint8_t> &B = Send.Bytes;
  return B.size() >= kPayloadOffset + 19 && B[kPayloadOffset] == 0xF8 &&
         std::memcmp(&B[kPayloadOffset + 2], kSmUid, 8) == 0 && std::memcmp(&B[kPayloadOffset + 11], Method, 8) == 0;
}

// The session stays open when the drive opened it but the answer that names
// it was lost, or when the End of Session never reached the drive.
bool FailureLeavesSessionOpen(const std::vector<sim::TransportCallRecord> &Journal) {
  static const uint8_t kStartSession[8] = {0, 0, 0, 0, 0, 0, 0xFF, 0x02};
  for (size_t I = 0; I < Journal.size(); I++) {
    const sim::TransportCallRecord &Call = Journal[I];
    if (!Call.Injected) {
      continue;
    }
    if (Call.IsSend) {
      return Call.Bytes.size() > kPayloadOffset && Call.Bytes[kPayloadOffset] == 0xFA;
    }
    for (size_t J = I; J-- > 0;) {
      if (Journal[J].IsSend) {
        return Calls(Journal[J], kStartSession);
      }
    }
    return false;
  }
  return false;
}

class TransportSweepE2e : public ::testing::TestWithParam<SweepCase> {};

TEST_P(TransportSweepE2e, KthSendOrReceiveFails_FailureReportedOrWorkDoneNoSessionLeftOpen) {
  const auto &[OperationIndex, Kind, Ssc] = GetParam();
  const robust::Operation &Op = Operations()[OperationIndex];

  EFI_STATUS CleanStatus;
  uint64_t Sends, Receives;
  std::string Expected;
  {
    Platform Clean(Kind, Ssc, Op.From);
    ASSERT_TRUE(Clean.Ready);
    uint64_t SendsBefore = Clean.Tap->CallCount(sim::TransportCall::Send);
    uint64_t ReceivesBefore = Clean.Tap->CallCount(sim::TransportCall::Receive);
    std::string Output;
    CleanStatus = Op.Run(Clean, &Output);
    Sends = Clean.Tap->CallCount(sim::TransportCall::Send) - SendsBefore;
    Receives = Clean.Tap->CallCount(sim::TransportCall::Receive) - ReceivesBefore;
    Expected = Outcome(Clean, Output, !Op.EraseUnpromised);
    ASSERT_TRUE(Sound(Clean, "unhindered"));
    ASSERT_TRUE(Clean.Bench.NoOpenSession());
  }

  for (sim::TransportCall Which : {sim::TransportCall::Send, sim::TransportCall::Receive}) {
    bool IsSend = Which == sim::TransportCall::Send;
    for (uint64_t K = 1; K <= (IsSend ? Sends : Receives); K++) {
      SCOPED_TRACE(std::string(IsSend ? "SendData " : "ReceiveData ") + std::to_string(K) + " failed");
      Platform P(Kind, Ssc, Op.From);
      ASSERT_TRUE(P.Ready);
      P.Tap->ClearJournal();
      P.Tap->FailCall(K, EFI_DEVICE_ERROR, Which);
      std::string FaultedOutput;
      EFI_STATUS Status = Op.Run(P, &FaultedOutput);
      P.Tap->FailCall(0, EFI_SUCCESS);
      if (Status == EFI_SUCCESS) {
        EXPECT_EQ(CleanStatus, EFI_SUCCESS) << "success reported for an operation that fails unhindered";
        EXPECT_EQ(Outcome(P, FaultedOutput, !Op.EraseUnpromised), Expected) << "success reported for work not done";
      }
      EXPECT_TRUE(Sound(P, "after the operation", !IsSend));
      if (!FailureLeavesSessionOpen(P.Tap->Calls())) {
        EXPECT_TRUE(P.Bench.NoOpenSession());
      }
      EXPECT_TRUE(P.BystanderServed());
      EXPECT_TRUE(Sound(P, "after the second drive", !IsSend));
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Sweep, TransportSweepE2e, robust::AllSweepCases(), robust::SweepCaseName);

}  // namespace
