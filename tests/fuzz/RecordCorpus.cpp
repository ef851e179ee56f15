// Records the seed corpora of the fuzz targets from real conversations: the
// hostile-drive scenario runs against the simulated drive in several
// configurations, and every response the drive gave is kept as a whole
// conversation (HostileDrive) and, by what it answers, as seeds of the
// decoder targets.
//
//   record_fuzz_corpus tests/fuzz/corpus
#include <cstdio>
#include <algorithm>
#include <cstring>
#include <filesystem>
#include <functional>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "tests/fuzz/DecoderFuzzing.h"
#include "tests/fuzz/HostileChunks.h"
#include "tests/support/DriverScenario.h"

namespace {

using Bytes = std::vector<uint8_t>;

// A ComPacket header of 20 bytes, a Packet header of 24 and a SubPacket header of 12 stand before
// the tokens: 20 + 24 + 12 = 56.
constexpr size_t kPayloadOffset = 56;
constexpr size_t kMaxSeedsPerTarget = 40;
const uint8_t kSmUid[8] = {0, 0, 0, 0, 0, 0, 0, 0xFF};
const uint8_t kSyncSession[8] = {0, 0, 0, 0, 0, 0, 0xFF, 0x03};
const uint8_t kProperties[8] = {0, 0, 0, 0, 0, 0, 0xFF, 0x01};

// Seeds per decoder target. The set drops duplicates, and once it holds 40 seeds later ones are
// ignored, so the first conversations to run decide what is kept.
struct Seeds {
  std::map<std::string, std::set<Bytes>> ByTarget;
  void Add(const std::string &Target, const Bytes &Seed) {
    std::set<Bytes> &Set = ByTarget[Target];
    if (Set.size() < kMaxSeedsPerTarget || Target == "HostileDrive") {
      Set.insert(Seed);
    }
  }
};

// Cuts the zeros that fill the receive buffer behind the answer. A buffer of zeros alone becomes
// empty, and the result may be shorter than the headers, so whoever indexes into it has to check
// its size first.
Bytes Trimmed(const Bytes &B) {
  size_t Size = B.size();
  while (Size > 0 && B[Size - 1] == 0) {
    Size--;
  }
  return Bytes(B.begin(), B.begin() + Size);
}

// Tells whether the payload opens with a call of Method on the session manager. The layout is
// 0xF8, an atom header, 8 bytes of invoking UID at +2, another atom header and 8 bytes of method
// UID at +11, which ends at +19. The two atom headers are not compared.
bool IsCall(const Bytes &Packet, const uint8_t *Method) {
  return Packet.size() >= kPayloadOffset + 19 && Packet[kPayloadOffset] == 0xF8 &&
         std::memcmp(&Packet[kPayloadOffset + 2], kSmUid, 8) == 0 &&
         std::memcmp(&Packet[kPayloadOffset + 11], Method, 8) == 0;
}

// Atoms and groups of a payload, as seeds of DecodeAtom and MeasureList.
void AddTokens(Seeds &Out, const Bytes &Packet) {
  // Without this check the iterator below would start beyond the end of a short response.
  if (Packet.size() <= kPayloadOffset) {
    return;
  }
  Bytes Payload(Packet.begin() + kPayloadOffset, Packet.end());
  // Goes byte by byte, not token by token, so a byte inside an atom's data that looks like a token
  // also yields a seed. The decoders have to cope with such input as well.
  for (size_t I = 0; I < Payload.size(); I++) {
    uint8_t B = Payload[I];
    size_t Rest = Payload.size() - I;
    if (B >= 0x80 && B < 0xE4) {
      // A seed is the byte 0x40 and at most 40 bytes from the atom's header on. Near the end of
      // the payload it is shorter, which gives atoms cut off in their data.
      Bytes Atom = {0x40};
      Atom.insert(Atom.end(), Payload.begin() + I, Payload.begin() + I + std::min<size_t>(Rest, 40));
      Out.Add("DecodeAtom", Atom);
    } else if (B == 0xF0 || B == 0xF2) {
      // Runs to the end of the payload, not to the matching end token, so a nested list gives
      // several seeds, each a tail of the one before.
      Out.Add("MeasureList", Bytes(Payload.begin() + I, Payload.end()));
    }
  }
}

// Sorts one successful receive by protocol, then by the shape of its payload. A ComPacket can
// become a seed of several targets at once.
void Classify(Seeds &Out, const sim::TransportCallRecord &Call) {
  if (Call.IsSend || EFI_ERROR(Call.Status)) {
    return;
  }
  Bytes Response = Trimmed(Call.Bytes);
  if (Call.ProtocolId == 0) {
    Out.Add("CheckProtocolList", Response);
    return;
  }
  if (Call.ProtocolId != 1) {
    return;
  }
  // Level 0 discovery is ComID 0x0001, which stands here with its two bytes swapped.
  if (Call.SpecificData == 0x0100) {
    Out.Add("ParseLevel0Discovery", Response);
    return;
  }
  Out.Add("CheckMethodStatus", Response);
  AddTokens(Out, Response);
  if (IsCall(Response, kSyncSession)) {
    Out.Add("ParseSyncSession", Response);
  }
  if (IsCall(Response, kProperties)) {
    // The target takes its first byte modulo 4 as the index of the name to look for; 0 picks
    // "MaxComPacketSize".
    Bytes Seed = {0x00};
    Seed.insert(Seed.end(), Response.begin(), Response.end());
    Out.Add("FindTperProperty", Seed);
  }
  // More than 60 bytes means that P[0] to P[4] can be read. For anything shorter P is null and
  // both tests on it fail.
  const uint8_t *P = Response.size() > kPayloadOffset + 4 ? &Response[kPayloadOffset] : nullptr;
  if (P != nullptr && P[0] == 0xF0 && P[1] < 0x40 && P[2] == 0xF1 && P[3] == 0xF9) {
    Out.Add("ReadAuthenticateResult", Response);  // [ TRUE ] or [ FALSE ]
  }
  if (P != nullptr && P[0] == 0xF0 && P[1] == 0xF0 && P[2] == 0xF0 && P[3] == 0xF2 && (P[4] & 0xE0) == 0xA0) {
    // An Enterprise Get result: its first column, by name.
    std::string First(P + 5, P + 5 + std::min<size_t>(P[4] & 0x0F, Response.size() - kPayloadOffset - 5));
    // The seed's head asks for the column whose name was found, with 0x0100 = 256 bytes of room
    // and bit 0 of the flags clear, so that an output buffer is passed. A name that is not in the
    // table gives no seed.
    for (uint8_t Index = 0; Index < testsupport::kEnterpriseColumnCount; Index++) {
      if (First == testsupport::kEnterpriseColumnNames[Index]) {
        Bytes Seed = {Index, 0x01, 0x00, 0x02};
        Seed.insert(Seed.end(), Response.begin(), Response.end());
        Out.Add("ExtractGetValue", Seed);
      }
    }
  } else if (Response.size() > kPayloadOffset + 3 && Response[kPayloadOffset] == 0xF0 &&
             Response[kPayloadOffset + 1] == 0xF0) {
    // Here columns go by number: 0xF0 0xF0 0xF2, then the column as a tiny atom, whose byte is its
    // own value. That is the byte at offset 59, within reach because the size is above 59.
    Bytes Seed = {Response[kPayloadOffset + 3], 0x01, 0x00, 0x00};  // its column, 256 bytes of room
    Seed.insert(Seed.end(), Response.begin(), Response.end());
    Out.Add("ExtractGetValue", Seed);
  }
}

// One run of the scenario. The members with defaults come last so that most entries can stop after
// Config. Name is also the file name of the recorded conversation, so two entries with the same
// name would leave only the later one.
struct Conversation {
  const char *Name;
  uint8_t Plan;
  sim::DriveConfig Config;
  uint16_t Caller = 0;
  uint8_t Platform = 0;
  std::function<void(sim::SimDrive &)> Prepare;
};

// The order matters for the decoder seeds, since the first conversations fill the capped sets.
std::vector<Conversation> Conversations() {
  std::vector<Conversation> All;
  sim::DriveConfig Opal2;
  All.push_back({"opal2-port", 1, Opal2});
  All.push_back({"opal2-controller", 2, Opal2});
  All.push_back({"opal2-direct", 3, Opal2});
  All.push_back({"opal2-after-ready-to-boot", 1 | testsupport::kPlanReadyToBootFirst, Opal2});
  All.push_back({"opal2-no-smm", 1 | testsupport::kPlanNoSmm, Opal2});
  for (auto [Name, Ssc] : {std::pair{"opalite", sim::Ssc::Opalite}, std::pair{"pyrite1", sim::Ssc::Pyrite1},
                           std::pair{"pyrite2", sim::Ssc::Pyrite2}, std::pair{"opal1-refused", sim::Ssc::Opal1}}) {
    sim::DriveConfig C;
    C.ssc = Ssc;
    All.push_back({Name, 1, C});
  }
  sim::DriveConfig Enterprise;
  Enterprise.ssc = sim::Ssc::Enterprise;
  All.push_back({"enterprise-port", 1, Enterprise});
  All.push_back({"enterprise-controller", 2, Enterprise});
  All.push_back({"enterprise-direct", 3, Enterprise});
  sim::DriveConfig Slow;
  Slow.notReadyPolls = 1;
  All.push_back({"opal2-not-ready-once", 1, Slow});
  sim::DriveConfig Padded;
  Padded.emptyTokenPadding = true;
  All.push_back({"opal2-empty-token-padding", 1, Padded});
  sim::DriveConfig Closing;
  Closing.closeSessionAfterRevert = true;
  All.push_back({"opal2-close-session-after-revert", 1, Closing});
  // Protocol 0x01, the one ComPackets travel on, is missing from the drive's list.
  sim::DriveConfig NoTcg;
  NoTcg.supportedProtocols = {0x00, 0x02};
  All.push_back({"no-tcg-protocol", 1, NoTcg});
  sim::DriveConfig NoProperty;
  NoProperty.listMaxComPacketSize = false;
  All.push_back({"opal2-no-max-com-packet-size", 3, NoProperty});
  // The caller's side: an unlock with an empty administrator password the
  // drive refuses; with a try limit of 1 the refused login locks Admin1 out,
  // and the later sessions meet AUTHORITY_LOCKED_OUT.
  All.push_back({"opal2-refused-login", 1, Opal2, testsupport::Caller(testsupport::kFormEmpty, testsupport::kCredentialNewAdmin)});
  sim::DriveConfig OneTry;
  OneTry.tryLimit = 1;
  All.push_back({"opal2-locked-out", 1, OneTry, testsupport::Caller(testsupport::kFormEmpty, testsupport::kCredentialNewAdmin)});
  // The longest password everywhere it fits, flags with stray bits, another
  // order and the second topology of each kind.
  All.push_back({"opal2-port-32-character-user", 1, Opal2, testsupport::Caller(testsupport::kForm32, testsupport::kCredentialUser)});
  All.push_back({"opal2-controller-two-bridges-stray-flags", 2, Opal2,
                 (uint16_t)(testsupport::kCallerSecondTopology | (6 << testsupport::kCallerFlagsShift))});
  All.push_back({"opal2-direct-short-timeout-shuffled", 3, Opal2,
                 (uint16_t)(testsupport::kCallerSecondTopology | (5 << testsupport::kCallerOrderShift))});
  All.push_back({"opal2-port-multiplier-twice", 1, Opal2,
                 (uint16_t)(testsupport::kCallerSecondTopology | testsupport::kCallerTwice)});
  // The platform's side: an SMM handler that refuses the drive records or
  // shrinks CommSize, an excluded drive, a drive attached twice, unlocks
  // after ReadyToBoot.
  All.push_back({"opal2-smm-refuses-records", 1, Opal2, 0, testsupport::kPlatformSmmRefusesRecords});
  All.push_back({"opal2-smm-shrinks-comm-size", 2, Opal2, 0, testsupport::kPlatformSmmShrinksCommSize});
  All.push_back({"opal2-excluded", 1, Opal2, 0, testsupport::kPlatformDriveExcluded});
  All.push_back({"opal2-attached-twice", 3, Opal2, 0, testsupport::kPlatformAttachedTwice});
  All.push_back({"opal2-unlocks-after-ready-to-boot", 1, Opal2, 0, testsupport::kPlatformUnlocksAfterReadyToBoot});
  // An Enterprise drive whose BandMaster1 takes the user password and whose
  // Band1 covers blocks: the user unlock reaches its Set.
  All.push_back({"enterprise-band1-user", 1, Enterprise, 0, testsupport::kPlatformUnlocksAfterReadyToBoot,
                 [](sim::SimDrive &Drive) {
                   // The PIN gets the password's bytes from last to first: "abc" would be stored
                   // as c, b, a.
                   std::string User = testsupport::kUserPassword;
                   Drive.SetPin(sim::Authority::BandMaster1, std::vector<uint8_t>(User.rbegin(), User.rend()));
                   Drive.SetBandRange(1, 0, 4096);
                 }});
  return All;
}

// Names a seed file by its content, so recording the same seed again writes the same file. Each
// byte is xored in before the multiplication, which wraps at 64 bits; 16 hex digits and the
// terminator fill Name exactly.
std::string Fnv(const Bytes &B) {
  uint64_t H = 1469598103934665603ull;
  for (uint8_t X : B) {
    H = (H ^ X) * 1099511628211ull;
  }
  char Name[17];
  std::snprintf(Name, sizeof(Name), "%016llx", (unsigned long long)H);
  return Name;
}

}  // namespace

// Runs every conversation first and writes the files afterwards. A failed scenario does not stop
// the others or the writing, but makes the exit code 1; a wrong command line gives 2.
int main(int argc, char **argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <corpus directory>\n", argv[0]);
    return 2;
  }
  std::filesystem::path Root = argv[1];
  Seeds Out;
  std::map<std::string, Bytes> Whole;
  int Failures = 0;
  for (const Conversation &C : Conversations()) {
    std::vector<sim::TransportCallRecord> Journal;
    testsupport::ScenarioOptions Options;
    Options.Plan = C.Plan;
    Options.Caller = C.Caller;
    Options.Platform = C.Platform;
    Options.PrepareDrive = C.Prepare;
    Options.Config = C.Config;
    Options.Journal = &Journal;
    std::vector<std::pair<std::string, EFI_STATUS>> Steps;
    Options.Steps = &Steps;
    std::string Failure = testsupport::RunScenario(Options);
    if (!Failure.empty()) {
      std::fprintf(stderr, "%s: %s\n", C.Name, Failure.c_str());
      Failures++;
      // Leaves before Classify, so a failed run adds neither decoder seeds nor a conversation.
      continue;
    }
    // The head in front of the chunks: plan, the caller word with its low byte first (0x0102
    // becomes 02 01), platform. The assertion stops the build if the head's size changes and this
    // line does not.
    Bytes Input = {C.Plan, (uint8_t)C.Caller, (uint8_t)(C.Caller >> 8), C.Platform};
    static_assert(testsupport::kInputHeadSize == 4, "the head written here");
    size_t Receives = 0;
    for (const sim::TransportCallRecord &Call : Journal) {
      Classify(Out, Call);
      if (!Call.IsSend) {
        // Only receives become chunks, as the responder answers sends without using up input. A
        // failed receive is spelled 80 00. AppendChunk leaves bit 14 clear, so no recorded chunk
        // makes the next send fail.
        testsupport::AppendChunk(Input, Call.Bytes.data(), Call.Bytes.size(), EFI_ERROR(Call.Status) != 0);
        Receives++;
      }
    }
    Whole[C.Name] = Input;
    std::printf("%-36s %3zu receives, %5zu bytes:", C.Name, Receives, Input.size());
    for (const auto &[Step, Status] : Steps) {
      // The mask drops the error bit at the top of the status: EFI_NOT_FOUND prints as e, success
      // as 0.
      std::printf(" %s=%llx", Step.c_str(), (unsigned long long)(Status & 0xFF));
    }
    std::printf("\n");
  }
  for (const auto &[Name, Input] : Whole) {
    std::filesystem::create_directories(Root / "HostileDrive");
    std::ofstream(Root / "HostileDrive" / Name, std::ios::binary).write((const char *)Input.data(), Input.size());
  }
  for (const auto &[Target, Set] : Out.ByTarget) {
    if (Target == "HostileDrive") {
      continue;
    }
    std::filesystem::create_directories(Root / Target);
    for (const Bytes &Seed : Set) {
      std::ofstream(Root / Target / Fnv(Seed), std::ios::binary).write((const char *)Seed.data(), Seed.size());
    }
    std::printf("%-36s %3zu seeds\n", Target.c_str(), Set.size());
  }
  return Failures == 0 ? 0 : 1;
}
