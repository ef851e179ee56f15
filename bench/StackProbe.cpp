#include "bench/StackProbe.h"

#include <cstdint>

namespace perf {

namespace {

uintptr_t gBase = 0;
size_t gDeepest = 0;

}  // namespace

void StackProbe::Begin(const void *Base) {
  gBase = (uintptr_t)Base;
  gDeepest = 0;
}

void StackProbe::End() { gBase = 0; }

size_t StackProbe::Deepest() { return gDeepest; }

void StackProbe::Note(const void *Frame) {
  uintptr_t At = (uintptr_t)Frame;
  // The stack grows down; a frame above the base is not the driver's.
  if (gBase != 0 && At < gBase && gBase - At > gDeepest) {
    gDeepest = gBase - At;
  }
}

}  // namespace perf
