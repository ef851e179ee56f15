#!/usr/bin/env bash
# The main job: builds the driver and shows, step by step, what it does to a
# drive.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
cmake --preset default >/dev/null
cmake --build --preset default --target walkthrough
./build/default/tools/walkthrough
