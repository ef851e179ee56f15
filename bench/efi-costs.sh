#!/usr/bin/env bash
# Size and deepest stack of drivesec.efi. Builds the efi preset's
# configuration twice in build folders of its own, both with -fstack-usage
# (which leaves the code as it is): as the preset builds it, and with the
# -Os that MinSizeRel stands for (the toolchain leaves CMake's MinSizeRel
# flags empty, so the preset compiles without optimisation). Then reads
# the images, the linker maps, the frame sizes and the calls.
#   bash bench/efi-costs.sh [BUILD_ROOT]     (default: build; JOBS=4 parallel jobs)
set -euo pipefail
cd "$(dirname "$0")/.."
root="${1:-build}"

cmake --preset efi -B "$root/efi-stack" -DCMAKE_CXX_FLAGS=-fstack-usage >/dev/null
cmake --build "$root/efi-stack" --target drivesec_image --parallel "${JOBS:-4}" >/dev/null
cmake --preset efi -B "$root/efi-stack-os" -DCMAKE_CXX_FLAGS=-fstack-usage \
      "-DCMAKE_CXX_FLAGS_MINSIZEREL=-Os -DNDEBUG" >/dev/null
cmake --build "$root/efi-stack-os" --target drivesec_image --parallel "${JOBS:-4}" >/dev/null

python3 bench/efi_costs.py "$root/efi-stack" "drivesec.efi as the efi preset builds it"
python3 bench/efi_costs.py "$root/efi-stack-os" "drivesec.efi with -Os"
