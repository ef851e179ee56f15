#!/bin/bash
# Line coverage of the driver's core (platform records tcg comm drive ops
# firmware) that a fuzz target's corpus reaches: builds the target with
# source-based coverage in build/fuzz-coverage, runs every input once and
# prints llvm-cov's report of the core's files (the last line is the
# total). With DRIVESEC_COVERAGE_SHOW=<file>, the annotated lines of that
# source file follow.
#
#   bash tests/fuzz/line-coverage.sh HostileDrive <corpus directory>...
set -euo pipefail
target=$1
shift
repo=$(cd "$(dirname "$0")/../.." && pwd)
build=$repo/build/fuzz-coverage
cmake -S "$repo/tests/fuzz" -B "$build" -G Ninja -DCMAKE_CXX_COMPILER=clang++-14 \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DDRIVESEC_FUZZ_LINE_COVERAGE=ON > /dev/null
cmake --build "$build" --target "${target}Fuzz" > /dev/null
profiles=$(mktemp -d)
trap 'rm -rf "$profiles"' EXIT
LLVM_PROFILE_FILE="$profiles/run.profraw" "$build/${target}Fuzz" -runs=0 -rss_limit_mb=2048 "$@" 2> "$profiles/log" ||
  { tail -5 "$profiles/log"; exit 1; }
llvm-profdata-14 merge -sparse "$profiles/run.profraw" -o "$profiles/run.profdata"
core=()
for layer in platform records tcg comm drive ops firmware; do core+=("$repo/$layer"); done
llvm-cov-14 report "$build/${target}Fuzz" -instr-profile="$profiles/run.profdata" "${core[@]}"
if [ -n "${DRIVESEC_COVERAGE_SHOW:-}" ]; then
  llvm-cov-14 show "$build/${target}Fuzz" -instr-profile="$profiles/run.profdata" "$repo/$DRIVESEC_COVERAGE_SHOW"
fi
