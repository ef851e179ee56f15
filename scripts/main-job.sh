#!/usr/bin/env bash
# The main job: builds drivesec.efi and the in-firmware test, boots them in
# QEMU with OVMF against the simulated drive, and shows step by step what the
# driver does to each drive and what reaches SMM.
# With --secure-boot it boots OVMF's Secure Boot build with SMM instead, where
# the firmware's own SMM communication protocol answers the driver.
# With --shell it boots into the UEFI Shell, for a person to use the drives by
# hand; the drives keep their state in build/efi/shell/vars.fd from one run to
# the next (--shell --fresh starts from factory drives). --stock-shell does
# the same on stock OVMF with the iSCSI self-encrypting disk.
set -euo pipefail
cd "$(dirname "$0")/.."
firmware=() work=build/efi/main-job
case ${1:-} in
  --secure-boot) firmware=(--secure-boot) work=build/efi/main-job-secure-boot ;;
  --shell | --stock-shell | "") ;;
  *) echo "usage: $0 [--secure-boot | --shell [--fresh] | --stock-shell [--fresh]]" >&2; exit 2 ;;
esac
bash scripts/install-deps.sh
cmake --preset efi >/dev/null
cmake --build --preset efi
# Stock OVMF with the iSCSI self-encrypting disk (see the README).
if [ "${1:-}" = --stock-shell ]; then
  echo 'drivesec, the storage bridge and the unlock prompt on stock OVMF; the SED is drive 1. Ctrl-A X quits.'
  exec efi/bridge/stock/run-stock-shell.sh build/efi/efi build/efi/stock-shell "${2:-}"
fi
if [ "${1:-}" = --shell ]; then
  cat <<'INTRO'
drivesec in the UEFI Shell. Every boot loads drivesec.efi and the simulated
storage driver (Driver0000, Driver0001) and runs the unlock prompt
(SysPrep0000); the very first boot writes these load options and resets.
Try, at the FS0:\> prompt:
  drivesecctl list              the three drives: kind, SSC, status
  drivesecctl provision 1       set drive 1's administrator password
  reset                         reboot: the prompt asks for drive 1's password
  drivesecctl status 1          unlocked again
  drivesecctl set-password --user 1, unlock --user 1, block-sid 1, help
  drivesecctl psid-revert 1     back to factory state with the label's PSID:
    drive 1 (kind 1, Opal 2)    OPAL2-KIND1-PSID-000000000000001
    drive 2 (kind 2, Opalite)   OPALITE-KIND2-PSID-0000000000002
    drive 3 (kind 3, Pyrite 2)  PYRITE2-KIND3-PSID-0000000000003
The decoded drive traffic goes to build/efi/shell/trace.log. Ctrl-A X quits.
INTRO
  exec efi/run-shell.sh build/efi/efi build/efi/shell "${2:-}"
fi
efi/run-qemu.sh "${firmware[@]}" build/efi/efi/drivesec.efi build/efi/efi/test/BOOTX64.efi "$work"
