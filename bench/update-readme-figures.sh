#!/usr/bin/env bash
# Regenerates the README's cost and image figures from fresh runs: the host
# tables (drivesec_bench --tables-only) and the drivesec.efi figures
# (bench/efi_costs.py). With --timings the CPU-time tables are measured
# again too, stamped with the machine, date and commit.
#   bash bench/update-readme-figures.sh [--timings]
# ctest checks the first two against a fresh run (readme_host_figures in the
# default preset, readme_image_figures in the efi preset); timings are not
# checked.
set -euo pipefail
cd "$(dirname "$0")/.."
cmake --preset default >/dev/null
cmake --build --preset default --target drivesec_bench >/dev/null
cmake --preset efi -B build/efi-costs >/dev/null
cmake --build build/efi-costs --target drivesec_image >/dev/null
python3 bench/readme_figures.py update --bench build/default/bench/drivesec_bench --efi-build build/efi-costs "$@"
