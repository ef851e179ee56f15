#!/usr/bin/env bash
# The main job: builds drivesec.efi and the in-firmware test, boots them in
# QEMU with OVMF against the simulated drive, and shows step by step what the
# driver does to each drive and what reaches SMM.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
cmake --preset efi >/dev/null
cmake --build --preset efi
efi/run-qemu.sh build/efi/efi/drivesec.efi build/efi/efi/test/BOOTX64.efi build/efi/main-job
