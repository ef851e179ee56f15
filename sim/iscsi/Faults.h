// Faults the target can be told to inject, the way a real link fails: an
// answer held back past the command's timeout, the connection dropped in
// the middle of a command, CHECK CONDITION with NOT READY or UNIT ATTENTION.
// Written one per line, on the command line or in a control file:
//   delay OPCODE COUNT MILLISECONDS   the next COUNT commands answer that late
//   drop OPCODE COUNT                 executed, then the connection closes
//                                     half-way through the answer
//   notready OPCODE COUNT             CHECK CONDITION, NOT READY (04/01)
//   attention OPCODE COUNT            CHECK CONDITION, UNIT ATTENTION (29/00)
// OPCODE is the CDB's first byte in hexadecimal (0xa2) or "any". The
// control file may also hold "mark TEXT" lines, which go to the log as they
// are read (before the next command): a test's way of marking its steps.
#pragma once

#include <stdint.h>

#include <mutex>
#include <string>
#include <vector>

namespace iscsi {

enum class FaultKind { kDelay, kDrop, kNotReady, kAttention };

struct Fault {
  FaultKind Kind = FaultKind::kDelay;
  int Opcode = -1;  // -1: any
  uint32_t Count = 1;
  uint32_t Millis = 0;
};

// Empty on success, else why the line is refused.
std::string ParseFault(const std::string &Line, Fault *Out);
std::string DescribeFault(const Fault &F);

// The armed delay and drop faults, shared by every connection.
class FaultPlan {
 public:
  void Arm(const Fault &F);
  // Takes one use of an armed fault of Kind matching Opcode.
  bool Take(FaultKind Kind, uint8_t Opcode, Fault *Out);

 private:
  std::mutex Mutex_;
  std::vector<Fault> Armed_;
};

}  // namespace iscsi
