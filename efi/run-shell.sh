#!/usr/bin/env bash
# Boots OVMF into its UEFI Shell with drivesec, the simulated storage driver
# and the unlock prompt loaded on every boot, drivesecctl.efi on the boot
# drive, the serial port as the console. The variable store stays in WORKDIR,
# so the simulated drives keep their state from one run to the next. The
# decoded drive traffic goes to WORKDIR/trace.log; WORKDIR/simstorage.cfg,
# when present, says which drives there are. Exit QEMU with Ctrl-A X.
# usage: run-shell.sh EFI_BUILD_DIR WORKDIR [--fresh]
#   --fresh  start from a new variable store: factory drives
set -euo pipefail
usage() { echo "usage: $0 EFI_BUILD_DIR WORKDIR [--fresh]" >&2; exit 2; }
[ $# -ge 2 ] || usage
build=$1 work=$2
shift 2
fresh=0
# Every option is parsed here, once.
for option in "$@"; do
  case $option in
    --fresh) fresh=1 ;;
    *) echo "run-shell.sh: unknown option $option" >&2; usage ;;
  esac
done
code=/usr/share/OVMF/OVMF_CODE_4M.fd
vars_template=/usr/share/OVMF/OVMF_VARS_4M.fd
machine=(-machine q35)
mkdir -p "$work"
img=$work/fat.img
rm -f "$img"
truncate -s 64M "$img"
mformat -i "$img" ::
mmd -i "$img" ::/EFI ::/EFI/drivesec
mcopy -i "$img" "$build/drivesec.efi" "$build/storage/simstorage.efi" "$build/shell/unlockprompt.efi" \
  "$build/shell/dssetup.efi" ::/EFI/drivesec/
mcopy -i "$img" "$build/shell/drivesecctl.efi" ::/drivesecctl.efi
# Drives other than the default three: WORKDIR/simstorage.cfg, one
# "SSC KIND PSID" line per drive (sim/drive/DriveList.h).
if [ -f "$work/simstorage.cfg" ]; then
  mcopy -i "$img" "$work/simstorage.cfg" ::/EFI/drivesec/simstorage.cfg
fi
# The first boot writes the load options and resets; later boots find them
# in place and leave the person at fs0:.
printf '@echo -off\r\nfs0:\r\n\\EFI\\drivesec\\dssetup.efi\r\n' >"$work/startup.nsh"
mcopy -i "$img" "$work/startup.nsh" ::/startup.nsh
if [ "$fresh" = 1 ] || [ ! -s "$work/vars.fd" ]; then
  cp "$vars_template" "$work/vars.fd"
fi
: >"$work/trace.log"

# The machine of the in-firmware test: the SATA controller of q35, the boot
# disk on virtio, a virtio device behind a PCIe root port.
exec qemu-system-x86_64 \
  "${machine[@]}" -m 256 -nographic -net none \
  -drive if=pflash,format=raw,unit=0,readonly=on,file="$code" \
  -drive if=pflash,format=raw,unit=1,file="$work/vars.fd" \
  -drive if=none,id=boot,format=raw,file="$img" -device virtio-blk-pci,drive=boot \
  -device pcie-root-port,id=rp1,chassis=1,slot=1 -device virtio-rng-pci,bus=rp1 \
  -debugcon file:"$work/trace.log" -global isa-debugcon.iobase=0x402
