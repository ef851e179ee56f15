#!/usr/bin/env bash
# Runs the whole test suite: host tests, the same under the sanitizers, and
# the freestanding firmware build with its in-firmware tests.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
cmake --workflow --preset default
cmake --workflow --preset asan
cmake --workflow --preset efi
