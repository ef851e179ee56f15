// The protocol floor of each operation the driver runs above it, run on the
// simulated drive: the fewest commands for the same effect, built with the
// driver's own message builders, except the Enterprise StartSession that
// carries its credential, which the bench builds itself. It shows the floor
// is reachable on a strict TPer model, and what it needs.
#pragma once

#include <functional>
#include <string>

#include "bench/BenchPlatform.h"

namespace perf {

struct FloorRun {
  const char *Operation;  // the operation's name
  std::function<bool(BenchPlatform &, std::string &What)> Run;
  // The effect to check; empty: the operation's own.
  std::function<bool(BenchPlatform &, std::string &What)> Effect;
};

const FloorRun *FindFloorRun(const std::string &Operation);

}  // namespace perf
