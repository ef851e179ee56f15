#!/usr/bin/env bash
# Size and deepest stack of drivesec.efi. Builds the efi preset's
# configuration in a build folder of its own with -fstack-usage (checked to
# leave the code as it is), then reads the image, the linker map, the frame
# sizes and the calls.
#   bash bench/efi-costs.sh [BUILD_ROOT]     (default: build; JOBS=4 parallel jobs)
set -euo pipefail
cd "$(dirname "$0")/.."
root="${1:-build}"

cmake --preset efi -B "$root/efi-stack" -DCMAKE_CXX_FLAGS=-fstack-usage >/dev/null
cmake --build "$root/efi-stack" --target drivesec_image --parallel "${JOBS:-4}" >/dev/null

# -fstack-usage must leave the code alone: compare with the preset's own flags.
cmake --preset efi -B "$root/efi-plain" >/dev/null
cmake --build "$root/efi-plain" --target drivesec_image --parallel "${JOBS:-4}" >/dev/null
if ! cmp -s <(llvm-objdump-14 -d "$root/efi-plain/efi/drivesec.efi" | tail -n +3) \
            <(llvm-objdump-14 -d "$root/efi-stack/efi/drivesec.efi" | tail -n +3); then
  echo "the -fstack-usage build's code differs from the preset's: its figures do not hold" >&2
  exit 1
fi

python3 bench/efi_costs.py "$root/efi-stack" "drivesec.efi as the efi preset builds it"
