/*
 * Times the message builders and the response decoders by themselves, with no drive command inside
 * a timed loop. A fixture attaches, provisions and unlocks one simulated drive, then keeps copies
 * of the drive's answers and of the driver's context, and fills in an Admin1 session. Encode and
 * Decode each construct their own fixture, try the given call once to see that it succeeds, and
 * then repeat it, reporting throughput from the length the message declares. The registered
 * entries supply just the call to be timed, so they share no state with one another.
 */
#include "bench/CodecBenchmarks.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "bench/BenchPlatform.h"
#include "bench/Operations.h"
#include "comm/ResponseDecoding.h"
#include "comm/Transport.h"
#include "drive/Discovery.h"
#include "platform/ByteOrder.h"
#include "tcg/MethodCalls.h"
#include "tcg/SessionManagerCalls.h"

namespace perf {

namespace {

// Sixteen characters, as the entry names promise; sizeof counts the terminator too, hence the - 1
// wherever a length is taken. SessionState holds a pointer to these bytes, so they must outlive
// it.
const char kChallenge[] = "correct-horse-42";

// A booted platform with one attached drive, and the answers that drive gave
// during the attach and an administrator unlock.
struct CodecFixture {
  // An early return leaves Ready false, and Encode and Decode then skip the benchmark before
  // touching the empty answers.
  CodecFixture() : P(ServiceMode::Fast, SmmKind::AcceptAll) {
    P.AddDrive({});
    sim::TransportTap &Tap = P.Tap(0);
    std::string What;
    P.Record(0);
    if (EFI_ERROR(P.Boot()) || !AttachDrive(P, What)) {
      return;
    }
    // These pointers lead into the tap's own list of calls. The bytes are therefore copied out
    // before the second Record, which forgets that list; Forward meanwhile keeps provisioning out
    // of it.
    std::vector<const sim::TransportCallRecord *> Session = SessionAnswers(Tap);
    const sim::TransportCallRecord *Discovery = Find(Tap, SwapComId(kLevel0ComId));
    P.Forward(0);
    if (Discovery == nullptr || Session.size() < 3 || !ProvisionDrive(P, What)) {
      return;
    }
    Level0 = Discovery->Bytes;
    // The attach's answers on the drive's own ComID come in a fixed order: Properties,
    // SyncSession, then the Get of the MSID.
    Properties = Session[0]->Bytes;
    Sync = Session[1]->Bytes;
    MsidGet = Session[2]->Bytes;
    P.Drive(0).PowerCycle();
    P.Record(0);
    if (!UnlockAsAdmin(P, What)) {
      return;
    }
    Session = SessionAnswers(Tap);
    if (Session.size() < 2) {
      return;
    }
    // In the unlock, answer 0 is the SyncSession and answer 1 belongs to the first Set.
    SetAnswer = Session[1]->Bytes;
    // A copy, so that the timed calls change the fixture's context and not the one the driver is
    // using.
    Context = *P.Context(0);
    Ready = !EFI_ERROR(MakeAdmin1Session(&Admin1));
  }

  // The session as StartAuthenticatedSession leaves it for an Admin1 unlock,
  // with the numbers of the recorded SyncSession.
  EFI_STATUS MakeAdmin1Session(SessionState *S) {
    *S = SessionState{};
    S->InvokingUid = kSmUid;
    S->MethodUid = kStartSessionUid;
    S->HostSessionID = 1;
    S->SPID = kLockingSpUid;
    S->Write = 1;
    S->HostSigningAuthority = kAdmin1Uid;
    S->HostChallenge = (const UINT8 *)kChallenge;
    S->HostChallengeLength = sizeof(kChallenge) - 1;
    return ParseSyncSession(Sync.data(), Sync.size(), S);
  }

  // Call it after the attach, since it reads BaseComId from the drive's context. Level 0 answers
  // carry another ComID and drop out here.
  std::vector<const sim::TransportCallRecord *> SessionAnswers(const sim::TransportTap &Tap) {
    std::vector<const sim::TransportCallRecord *> Found;
    for (const sim::TransportCallRecord &Call : Tap.Calls()) {
      if (!Call.IsSend && Call.ProtocolId == kSecurityProtocolTcg &&
          Call.SpecificData == SwapComId(P.Context(0)->BaseComId)) {
        Found.push_back(&Call);
      }
    }
    return Found;
  }

  // Returns the earliest match: the attach runs Level 0 twice, and the first answer is the one
  // taken.
  static const sim::TransportCallRecord *Find(const sim::TransportTap &Tap, uint16_t SpecificData) {
    for (const sim::TransportCallRecord &Call : Tap.Calls()) {
      if (!Call.IsSend && Call.ProtocolId == kSecurityProtocolTcg && Call.SpecificData == SpecificData) {
        return &Call;
      }
    }
    return nullptr;
  }

  BenchPlatform P;
  bool Ready = false;
  SessionState Admin1{};
  DriveContext Context{};
  std::vector<uint8_t> Level0, Properties, Sync, MsidGet, SetAnswer;
};

// The header takes 20 bytes, and its last four hold the big-endian length of what follows. With 36
// in that field the result is 56.
size_t ComPacketBytes(const UINT8 *Buffer) { return 20 + ReadBe32(Buffer + 16); }

// Runs a builder into a 512-byte buffer; bytes processed are the ComPacket's.
void Encode(benchmark::State &State, const std::function<EFI_STATUS(CodecFixture &, UINT8 *, UINT64)> &Build) {
  // Google Benchmark may call a body several times while it settles the iteration count. The
  // fixture is rebuilt on each call, but outside the loop, so its cost is not timed.
  CodecFixture F;
  UINT8 Buffer[kComBufferSize] = {};
  if (!F.Ready || EFI_ERROR(Build(F, Buffer, sizeof(Buffer)))) {
    State.SkipWithError("fixture or builder failed");
    return;
  }
  size_t Bytes = ComPacketBytes(Buffer);
  for (auto _ : State) {
    EFI_STATUS Status = Build(F, Buffer, sizeof(Buffer));
    benchmark::DoNotOptimize(Status);
    benchmark::ClobberMemory();
  }
  State.SetBytesProcessed((int64_t)(State.iterations() * Bytes));
  State.counters["bytes"] = (double)Bytes;
}

// Runs a decoder on a recorded answer; bytes processed are the answer's.
void Decode(benchmark::State &State, std::vector<uint8_t> CodecFixture::*Answer, size_t (*Length)(const UINT8 *),
            const std::function<EFI_STATUS(CodecFixture &, const std::vector<uint8_t> &)> &Read) {
  CodecFixture F;
  if (!F.Ready || EFI_ERROR(Read(F, F.*Answer))) {
    State.SkipWithError("fixture or decoder failed");
    return;
  }
  // The decoder is given the whole recorded buffer, while throughput counts the length in the
  // answer's header, so padding behind the message does not inflate it.
  const std::vector<uint8_t> &Bytes = F.*Answer;
  for (auto _ : State) {
    EFI_STATUS Status = Read(F, Bytes);
    benchmark::DoNotOptimize(Status);
    benchmark::ClobberMemory();
  }
  State.SetBytesProcessed((int64_t)(State.iterations() * Length(Bytes.data())));
  State.counters["bytes"] = (double)Length(Bytes.data());
}

// The length field does not count its own four bytes: 124 there means 128 in total.
size_t Level0Bytes(const UINT8 *Response) { return 4 + ReadBe32(Response); }

// Body is a plain function pointer, so the lambdas registered here cannot capture; what they need
// comes from the fixture or from constants.
void Register(const char *Name, void (*Body)(benchmark::State &)) {
  benchmark::RegisterBenchmark(Name, Body)->Unit(benchmark::kNanosecond);
}

}  // namespace

void RegisterCodecBenchmarks() {
  Register("encode/StartSession (Admin1, 16-byte challenge)", [](benchmark::State &State) {
    Encode(State, [](CodecFixture &F, UINT8 *Buffer, UINT64 Size) {
      F.Admin1.TperSessionNumber = 0;  // as a StartSession goes out
      F.Admin1.HostSessionNumber = 0;
      return BuildStartSession(&F.Context, Buffer, Size, &F.Admin1);
    });
  });
  Register("encode/Set C_PIN (16-byte PIN)", [](benchmark::State &State) {
    Encode(State, [](CodecFixture &F, UINT8 *Buffer, UINT64 Size) {
      const SetValue Pin = {3, nullptr, kChallenge, sizeof(kChallenge) - 1, kSetValueReversedBytes};
      return BuildSet(&F.Context, &F.Admin1, Buffer, Size, kCPinAdmin1Uid, &Pin, 1);
    });
  });
  Register("encode/Set ReadLocked", [](benchmark::State &State) {
    Encode(State, [](CodecFixture &F, UINT8 *Buffer, UINT64 Size) {
      UINT8 Zero = 0;
      const SetValue ReadLocked = {7, nullptr, &Zero, 1, kSetValueInteger};
      return BuildSet(&F.Context, &F.Admin1, Buffer, Size, kLockingGlobalRangeUid, &ReadLocked, 1);
    });
  });
  Register("encode/Get C_PIN_MSID PIN", [](benchmark::State &State) {
    Encode(State, [](CodecFixture &F, UINT8 *Buffer, UINT64 Size) {
      GetRequest Request;
      std::memset(&Request, 0, sizeof(Request));
      PrepareColumnGet(&Request, 3, 3);
      return BuildGet(&F.Context, Buffer, Size, &F.Admin1, kCPinMsidUid, &Request);
    });
  });
  Register("encode/Set ACE BooleanExpr", [](benchmark::State &State) {
    Encode(State, [](CodecFixture &F, UINT8 *Buffer, UINT64 Size) {
      return BuildAceBooleanExprSet(&F.Context, &F.Admin1, Buffer, Size, kAceLockingGlobalRangeSetRdLockedUid, kUser1Uid,
                                    kUser2Uid);
    });
  });
  Register("encode/Properties", [](benchmark::State &State) {
    Encode(State, [](CodecFixture &F, UINT8 *Buffer, UINT64 Size) {
      // Properties goes to the session manager, outside any session, so a zeroed state with both
      // session numbers 0 is right here.
      SessionState S{};
      return BuildParameterlessCall(&F.Context, &S, Buffer, Size, kSmUid, kPropertiesUid);
    });
  });

  Register("decode/Level 0 discovery", [](benchmark::State &State) {
    Decode(State, &CodecFixture::Level0, Level0Bytes, [](CodecFixture &F, const std::vector<uint8_t> &Answer) {
      ParseLevel0Discovery(&F.Context, Answer.data(), Answer.size());
      return F.Context.SscFeatureCode == kFeatureOpalV2 ? EFI_SUCCESS : EFI_DEVICE_ERROR;
    });
  });
  Register("decode/Properties: MaxComPacketSize", [](benchmark::State &State) {
    Decode(State, &CodecFixture::Properties, ComPacketBytes, [](CodecFixture &F, const std::vector<uint8_t> &Answer) {
      UINT32 Value = 0;
      return FindTperProperty(Answer.data(), Answer.size(), "MaxComPacketSize", &Value);
    });
  });
  Register("decode/SyncSession", [](benchmark::State &State) {
    Decode(State, &CodecFixture::Sync, ComPacketBytes, [](CodecFixture &F, const std::vector<uint8_t> &Answer) {
      SessionState S{};
      return ParseSyncSession(Answer.data(), Answer.size(), &S);
    });
  });
  Register("decode/Get value: MSID", [](benchmark::State &State) {
    Decode(State, &CodecFixture::MsidGet, ComPacketBytes, [](CodecFixture &F, const std::vector<uint8_t> &Answer) {
      GetRequest Request;
      std::memset(&Request, 0, sizeof(Request));
      PrepareColumnGet(&Request, 3, 3);
      UINT8 Msid[kMsidBufferSize];
      // Passed by address with the capacity of Msid, so it is set anew for each call, as the
      // request is. That small cost is part of the time.
      UINT32 Size = sizeof(Msid);
      return ExtractGetValue(&F.Context, Answer.data(), Answer.size(), &Request, &Size, Msid);
    });
  });
  Register("decode/method status of a Set answer", [](benchmark::State &State) {
    Decode(State, &CodecFixture::SetAnswer, ComPacketBytes, [](CodecFixture &F, const std::vector<uint8_t> &Answer) {
      UINT8 Status = 0xFF;
      return CheckMethodStatus(Answer.data(), Answer.size(), &Status);
    });
  });
}

}  // namespace perf
