#!/usr/bin/env bash
# The main job: builds drivesec.efi and the in-firmware test, boots them in
# QEMU with OVMF against the simulated drive, and shows step by step what the
# driver does to each drive and what reaches SMM.
# With --secure-boot it boots OVMF's Secure Boot build with SMM instead, where
# the firmware's own SMM communication protocol answers the driver.
set -euo pipefail
cd "$(dirname "$0")/.."
firmware=() work=build/efi/main-job
case ${1:-} in
  --secure-boot) firmware=(--secure-boot) work=build/efi/main-job-secure-boot ;;
  "") ;;
  *) echo "usage: $0 [--secure-boot]" >&2; exit 2 ;;
esac
bash scripts/install-deps.sh
cmake --preset efi >/dev/null
cmake --build --preset efi
efi/run-qemu.sh "${firmware[@]}" build/efi/efi/drivesec.efi build/efi/efi/test/BOOTX64.efi "$work"
