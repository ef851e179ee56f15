#!/usr/bin/env bash
# The layering check itself: on a small tree with one breach of each kind it
# must fail and name exactly those, and pass once the tree is clean.
set -uo pipefail
here=$(dirname "$0")
check=$here/check-layers.sh
fixture=$here/fixture
failed=0

out=$("$check" "$fixture" platform tcg comm)
status=$?
expected='comm/Down.cpp:3: includes <vector>, which the core does not use
comm/Down.cpp:4: includes sim/, which is not a core layer
tcg/Up.h:3: tcg includes comm/, a layer above it
3 include(s) break the layering'
if [ "$status" -eq 0 ] || [ "$out" != "$expected" ]; then
  echo "FAIL breaches not reported as expected (status $status):"
  echo "$out"
  failed=1
fi

# Without the breaching files the same layers pass.
clean=$(mktemp -d)
trap 'rm -rf "$clean"' EXIT
mkdir -p "$clean/platform" "$clean/tcg"
cp "$fixture/platform/Base.h" "$clean/platform/"
printf '#pragma once\n#include "platform/Base.h"\n' > "$clean/tcg/Down.h"
if ! "$check" "$clean" platform tcg comm; then
  echo "FAIL a clean tree was refused"
  failed=1
fi
exit $failed
