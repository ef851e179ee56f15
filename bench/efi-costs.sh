#!/usr/bin/env bash
# Size and deepest stack of drivesec.efi. Builds the efi preset's
# configuration in a build folder of its own, then reads the image, the
# linker map and the code the link compiled (drivesec.efi.lto.obj): frames
# from its prologues, checked against -fstack-usage on the same bitcode, and
# the calls from its disassembly with relocations.
#   bash bench/efi-costs.sh [BUILD_ROOT]     (default: build; JOBS=4 parallel jobs)
set -euo pipefail
cd "$(dirname "$0")/.."
root="${1:-build}"

cmake --preset efi -B "$root/efi-costs" >/dev/null
cmake --build "$root/efi-costs" --target drivesec_image --parallel "${JOBS:-4}" >/dev/null

python3 bench/efi_costs.py "$root/efi-costs" "drivesec.efi as the efi preset builds it"
