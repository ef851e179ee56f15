#!/usr/bin/env bash
# The main job: builds drivesec.efi and the in-firmware test, boots them in
# QEMU with OVMF against the simulated drive, and shows step by step what the
# driver does to each drive and what reaches SMM.
# With --secure-boot it boots OVMF's Secure Boot build with SMM instead, where
# the firmware's own SMM communication protocol answers the driver.
# With --shell it boots into the UEFI Shell, for a person to use the drives by
# hand; the drives keep their state in build/efi/shell/vars.fd from one run to
# the next (--shell --fresh starts from factory drives). --shell --stock does
# the same with the firmware's own storage drivers: the storage bridge and an
# iSCSI self-encrypting SCSI disk instead of the simulated storage driver.
set -euo pipefail
cd "$(dirname "$0")/.."
usage() {
  echo "usage: $0 [--secure-boot | --shell [--stock] [--fresh]]" >&2
  exit 2
}
# Every option is parsed here, once; the combinations are checked below.
secure_boot=0 shell=0 stock=0 fresh=0
for option in "$@"; do
  case $option in
    --secure-boot) secure_boot=1 ;;
    --shell) shell=1 ;;
    --fresh) fresh=1 ;;
    --stock) stock=1 ;;
    -h | --help) usage ;;
    *) echo "main-job.sh: unknown argument: $option" >&2; usage ;;
  esac
done
if [ "$shell" = 1 ] && [ "$secure_boot" = 1 ]; then
  cat >&2 <<'REFUSED'
main-job.sh: --shell cannot be combined with --secure-boot. OVMF's Secure Boot
build refuses to start its own built-in UEFI Shell ("Security Violation": the
shell is not signed with an enrolled key), so there would be no shell to type
at. Use --shell for the console tools, --secure-boot for the firmware test.
REFUSED
  exit 2
fi
if [ "$stock" = 1 ] && [ "$shell" = 0 ]; then
  echo "main-job.sh: --stock goes with --shell (the shell on the firmware's own storage drivers)" >&2
  usage
fi
if [ "$fresh" = 1 ] && [ "$shell" = 0 ]; then
  echo "main-job.sh: --fresh goes with --shell (it starts the shell's drives from factory state)" >&2
  usage
fi
bash scripts/install-deps.sh
cmake --preset efi >/dev/null
cmake --build --preset efi
if [ "$shell" = 1 ] && [ "$stock" = 1 ]; then
  cat <<'INTRO'
drivesec in the UEFI Shell on stock OVMF: the firmware's own storage drivers
find the disks, the storage bridge hands them to drivesec, and the unlock
prompt runs before the boot options (the very first boot writes the load
options and resets). Drive 1 is a self-encrypting SCSI disk served over iSCSI
on 127.0.0.1 (virtio-scsi); the SATA disk has no TCG support and is left
alone. Wait for the FS0:\> prompt, then try:
  drivesecctl list              the SED: kind 3, its real device path
  type fs1:\HELLO.TXT           a file on the SED while it is not locked
  drivesecctl provision 1       then reset: the prompt asks for its password
  drivesecctl psid-revert 1     with PSID0123456789ABCDEF0123456789AB (erases it)
The SED's image, its drive state and the variable store stay in
build/efi/stock-shell (--fresh starts from a factory SED). Ctrl-A X quits.
INTRO
  options=()
  [ "$fresh" = 1 ] && options+=(--fresh)
  exec efi/bridge/stock/run-stock-shell.sh build/efi/efi build/efi/stock-shell "${options[@]}"
fi
if [ "$shell" = 1 ]; then
  cat <<'INTRO'
drivesec in the UEFI Shell. Every boot loads drivesec.efi and the simulated
storage driver (two Driver#### load options) and runs the unlock prompt (a
SysPrep#### option); the very first boot writes these options and resets.
Wait for the FS0:\> prompt: a key typed during the shell's start-up countdown
only ends the countdown. Try, at the FS0:\> prompt:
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
  options=()
  [ "$fresh" = 1 ] && options+=(--fresh)
  exec efi/run-shell.sh build/efi/efi build/efi/shell "${options[@]}"
fi
firmware=() work=build/efi/main-job
if [ "$secure_boot" = 1 ]; then
  firmware=(--secure-boot) work=build/efi/main-job-secure-boot
fi
efi/run-qemu.sh "${firmware[@]}" build/efi/efi/drivesec.efi build/efi/efi/test/BOOTX64.efi "$work"
