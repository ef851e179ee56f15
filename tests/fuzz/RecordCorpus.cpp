// Records the seed corpora of the fuzz targets from real conversations: the
// hostile-drive scenario runs against the simulated drive in several
// configurations, and every response the drive gave is kept as a whole
// conversation (HostileDrive) and, by what it answers, as seeds of the
// decoder targets.
//
//   record_fuzz_corpus tests/fuzz/corpus
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "tests/fuzz/HostileChunks.h"
#include "tests/support/DriverScenario.h"

namespace {

using Bytes = std::vector<uint8_t>;

// The ComPacket, Packet and SubPacket headers take 20 + 24 + 12 bytes; the tokens start behind
// them.
constexpr size_t kPayloadOffset = 56;
constexpr size_t kMaxSeedsPerTarget = 40;
const uint8_t kSmUid[8] = {0, 0, 0, 0, 0, 0, 0, 0xFF};
const uint8_t kSyncSession[8] = {0, 0, 0, 0, 0, 0, 0xFF, 0x03};
const uint8_t kProperties[8] = {0, 0, 0, 0, 0, 0, 0xFF, 0x01};

// Collects seeds by target name. A set keeps identical seeds once, so repeats across conversations
// do not use up the limit; once a target holds 40 different seeds, later ones are dropped.
struct Seeds {
  std::map<std::string, std::set<Bytes>> ByTarget;
  void Add(const std::string &Target, const Bytes &Seed) {
    std::set<Bytes> &Set = ByTarget[Target];
    if (Set.size() < kMaxSeedsPerTarget || Target == "HostileDrive") {
      Set.insert(Seed);
    }
  }
};

// Removes the zero padding behind a response: F1 00 00 becomes F1, and an all-zero buffer becomes
// empty. Zeros that belong to the data's own end go too, so users of the result must check its
// size before indexing.
Bytes Trimmed(const Bytes &B) {
  size_t Size = B.size();
  while (Size > 0 && B[Size - 1] == 0) {
    Size--;
  }
  return Bytes(B.begin(), B.begin() + Size);
}

// Matches a method call on the session manager by position: call token at 56, an atom header at
// 57, the object UID at 58 to 65, another header at 66, the method UID at 67 to 74. That needs 75
// bytes, hence the 19. The two header bytes are not compared.
bool IsCall(const Bytes &Packet, const uint8_t *Method) {
  return Packet.size() >= kPayloadOffset + 19 && Packet[kPayloadOffset] == 0xF8 &&
         std::memcmp(&Packet[kPayloadOffset + 2], kSmUid, 8) == 0 &&
         std::memcmp(&Packet[kPayloadOffset + 11], Method, 8) == 0;
}

// Atoms and groups of a payload, as seeds of DecodeAtom and MeasureList.
void AddTokens(Seeds &Out, const Bytes &Packet) {
  if (Packet.size() <= kPayloadOffset) {
    return;
  }
  Bytes Payload(Packet.begin() + kPayloadOffset, Packet.end());
  // Steps byte by byte, not token by token, so bytes inside an atom's data can start a seed as
  // well.
  for (size_t I = 0; I < Payload.size(); I++) {
    uint8_t B = Payload[I];
    size_t Rest = Payload.size() - I;
    // 0x80 to 0xE3 are the first bytes of short, medium and long atoms; one-byte tiny atoms give
    // no seed. The atom is cut at 40 bytes or at the end of the payload, behind one extra leading
    // byte.
    if (B >= 0x80 && B < 0xE4) {
      Bytes Atom = {0x40};
      Atom.insert(Atom.end(), Payload.begin() + I, Payload.begin() + I + std::min<size_t>(Rest, 40));
      Out.Add("DecodeAtom", Atom);
    } else if (B == 0xF0 || B == 0xF2) {
      // Runs to the end of the payload, not to the matching close, so a nested list gives its own
      // seed that overlaps the outer one.
      Out.Add("MeasureList", Bytes(Payload.begin() + I, Payload.end()));
    }
  }
}

// Sorts one transport call into the decoder targets it can seed. Sends and failed receives are
// skipped; protocol 0 carries the protocol list, and protocol 1 carries either discovery or a
// ComPacket.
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
  if (Call.SpecificData == 0x0100) {
    Out.Add("ParseLevel0Discovery", Response);
    return;
  }
  // From here one response can seed several targets: the status check, its tokens and, by its
  // form, one of the more specific decoders.
  Out.Add("CheckMethodStatus", Response);
  AddTokens(Out, Response);
  if (IsCall(Response, kSyncSession)) {
    Out.Add("ParseSyncSession", Response);
  }
  if (IsCall(Response, kProperties)) {
    Bytes Seed = {0x00};
    Seed.insert(Seed.end(), Response.begin(), Response.end());
    Out.Add("FindTperProperty", Seed);
  }
  // A Get result opens with two nested lists and a named pair, so the byte at offset 3 is the
  // column: F0 F0 F2 03 seeds column 3. The size check covers that read.
  if (Response.size() > kPayloadOffset + 3 && Response[kPayloadOffset] == 0xF0 &&
      Response[kPayloadOffset + 1] == 0xF0) {
    Bytes Seed = {Response[kPayloadOffset + 3], 0x01, 0x00, 0x00};  // its column, 256 bytes of room
    Seed.insert(Seed.end(), Response.begin(), Response.end());
    Out.Add("ExtractGetValue", Seed);
  }
}

// One scenario run. Name is also the key in main and the file name in the corpus, so it must be
// unique and valid as a file name.
struct Conversation {
  const char *Name;
  uint8_t Plan;
  sim::DriveConfig Config;
};

// The Opal2 drive runs under several plans; the other entries change one drive setting each and,
// except the last, stay on plan 1.
std::vector<Conversation> Conversations() {
  std::vector<Conversation> All;
  sim::DriveConfig Opal2;
  All.push_back({"opal2-port", 1, Opal2});
  All.push_back({"opal2-controller", 2, Opal2});
  All.push_back({"opal2-direct", 3, Opal2});
  All.push_back({"opal2-after-ready-to-boot", 1 | testsupport::kPlanReadyToBootFirst, Opal2});
  All.push_back({"opal2-no-smm", 1 | testsupport::kPlanNoSmm, Opal2});
  for (auto [Name, Ssc] : {std::pair{"opalite", sim::Ssc::Opalite}, std::pair{"pyrite1", sim::Ssc::Pyrite1},
                           std::pair{"pyrite2", sim::Ssc::Pyrite2}, std::pair{"opal1-refused", sim::Ssc::Opal1},
                           std::pair{"enterprise-refused", sim::Ssc::EnterpriseOnly}}) {
    sim::DriveConfig C;
    C.ssc = Ssc;
    All.push_back({Name, 1, C});
  }
  sim::DriveConfig Slow;
  Slow.notReadyPolls = 1;
  All.push_back({"opal2-not-ready-once", 1, Slow});
  sim::DriveConfig Padded;
  Padded.emptyTokenPadding = true;
  All.push_back({"opal2-empty-token-padding", 1, Padded});
  sim::DriveConfig Closing;
  Closing.closeSessionAfterRevert = true;
  All.push_back({"opal2-close-session-after-revert", 1, Closing});
  sim::DriveConfig NoTcg;
  NoTcg.supportedProtocols = {0x00, 0x02};
  All.push_back({"no-tcg-protocol", 1, NoTcg});
  sim::DriveConfig NoProperty;
  NoProperty.listMaxComPacketSize = false;
  All.push_back({"opal2-no-max-com-packet-size", 3, NoProperty});
  return All;
}

// Names a seed file by a hash of its contents, so recording the same seed again overwrites its
// file instead of adding another. The buffer holds 16 hex digits and the NUL.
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

// Runs each conversation, gathers seeds from its journal, then writes all files at the end. Files
// already in the directory are not removed. Returns 2 on wrong usage, 1 if a scenario failed,
// otherwise 0.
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
    Options.Config = C.Config;
    Options.Journal = &Journal;
    std::vector<std::pair<std::string, EFI_STATUS>> Steps;
    Options.Steps = &Steps;
    std::string Failure = testsupport::RunScenario(Options);
    if (!Failure.empty()) {
      std::fprintf(stderr, "%s: %s\n", C.Name, Failure.c_str());
      Failures++;
      // A failed scenario gives no seeds, but the others are still recorded and written.
      continue;
    }
    // The input is the plan byte followed by one chunk per receive, in order. Failed receives are
    // kept here with their error flag, though Classify skips them.
    Bytes Input = {C.Plan};
    size_t Receives = 0;
    for (const sim::TransportCallRecord &Call : Journal) {
      Classify(Out, Call);
      if (!Call.IsSend) {
        testsupport::AppendChunk(Input, Call.Bytes.data(), Call.Bytes.size(), EFI_ERROR(Call.Status) != 0);
        Receives++;
      }
    }
    Whole[C.Name] = Input;
    std::printf("%-36s %3zu receives, %5zu bytes:", C.Name, Receives, Input.size());
    for (const auto &[Step, Status] : Steps) {
      // The low byte leaves out the error bit at the top, so EFI_NOT_FOUND prints as e.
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
