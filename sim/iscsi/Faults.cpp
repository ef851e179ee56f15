/*
 * Turns one line of text into a Fault and back, and keeps armed faults in a list under one mutex.
 * ParseFault splits the line on white space, picks the kind from the first word and fills a local
 * Fault, so the caller's is written only on success. FaultPlan keeps faults in the order they were
 * armed; Take hands out one use of the first match.
 */
#include "sim/iscsi/Faults.h"

#include <cstdio>
#include <sstream>

namespace iscsi {

namespace {

bool ParseNumber(const std::string &Text, uint64_t Max, uint64_t *Out) {
  // Ten digits at most keep V under 10^10, so the 64-bit sum cannot wrap before it is compared
  // with Max.
  if (Text.empty() || Text.size() > 10) return false;
  uint64_t V = 0;
  for (char C : Text) {
    if (C < '0' || C > '9') return false;
    V = V * 10 + (uint64_t)(C - '0');
  }
  if (V > Max) return false;
  *Out = V;
  return true;
}

bool ParseOpcode(const std::string &Text, int *Out) {
  if (Text == "any") {
    *Out = -1;
    return true;
  }
  // One or two digits after the prefix keep the value within a byte: 0xa2 gives 10 * 16 + 2 = 162.
  if (Text.size() < 3 || Text.size() > 4 || Text[0] != '0' || (Text[1] != 'x' && Text[1] != 'X')) return false;
  int V = 0;
  for (size_t I = 2; I < Text.size(); I++) {
    char C = Text[I];
    int D = C >= '0' && C <= '9' ? C - '0' : C >= 'a' && C <= 'f' ? C - 'a' + 10 : C >= 'A' && C <= 'F' ? C - 'A' + 10 : -1;
    if (D < 0) return false;
    V = V * 16 + D;
  }
  *Out = V;
  return true;
}

}  // namespace

std::string ParseFault(const std::string &Line, Fault *Out) {
  std::istringstream In(Line);
  std::vector<std::string> Words;
  for (std::string W; In >> W;) Words.push_back(W);
  if (Words.empty()) return "an empty fault";
  Fault F;
  // Counts the words of the line with the kind itself, hence the minus one in the message below.
  size_t Want = 3;
  if (Words[0] == "delay") {
    F.Kind = FaultKind::kDelay;
    Want = 4;
  } else if (Words[0] == "drop") {
    F.Kind = FaultKind::kDrop;
  } else if (Words[0] == "notready") {
    F.Kind = FaultKind::kNotReady;
  } else if (Words[0] == "attention") {
    F.Kind = FaultKind::kAttention;
  } else {
    return "an unknown fault \"" + Words[0] + "\"";
  }
  if (Words.size() != Want) return "a fault \"" + Words[0] + "\" takes " + std::to_string(Want - 1) + " values";
  uint64_t Count = 0, Millis = 0;
  if (!ParseOpcode(Words[1], &F.Opcode)) return "an opcode that is not 0xNN or any";
  if (!ParseNumber(Words[2], 1000000, &Count) || Count == 0) return "a count that is not 1 to 1000000";
  if (Want == 4 && !ParseNumber(Words[3], 600000, &Millis)) return "a delay that is not 0 to 600000 ms";
  F.Count = (uint32_t)Count;
  F.Millis = (uint32_t)Millis;
  *Out = F;
  return {};
}

std::string DescribeFault(const Fault &F) {
  static const char *kNames[] = {"delay", "drop", "notready", "attention"};
  char Opcode[8];
  std::snprintf(Opcode, sizeof(Opcode), "0x%02x", F.Opcode & 0xFF);
  std::string Text = std::string(kNames[(int)F.Kind]) + " " + (F.Opcode < 0 ? "any" : Opcode) + " " +
                     std::to_string(F.Count);
  if (F.Kind == FaultKind::kDelay) Text += " " + std::to_string(F.Millis);
  return Text;
}

void FaultPlan::Arm(const Fault &F) {
  std::lock_guard<std::mutex> Lock(Mutex_);
  Armed_.push_back(F);
}

bool FaultPlan::Take(FaultKind Kind, uint8_t Opcode, Fault *Out) {
  std::lock_guard<std::mutex> Lock(Mutex_);
  for (size_t I = 0; I < Armed_.size(); I++) {
    Fault &F = Armed_[I];
    if (F.Kind != Kind || (F.Opcode >= 0 && F.Opcode != Opcode)) continue;
    *Out = F;
    // F points into the list, so the caller's copy is taken before this and shows the count before
    // this use.
    if (--F.Count == 0) Armed_.erase(Armed_.begin() + (long)I);
    return true;
  }
  return false;
}

}  // namespace iscsi
