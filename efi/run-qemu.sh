#!/usr/bin/env bash
# Boots the in-firmware test under QEMU with OVMF: the test application and
# drivesec.efi on a FAT drive, the console on the serial port. Passes only
# when the summary line was seen and no check failed.
# With --secure-boot the firmware is OVMF's Secure Boot build with SMM, its
# variable store enrolling the Debian test key in PK, KEK and db (both images
# must be signed with that key); a tampered and an unsigned copy of the
# driver go on the drive for the test to see refused.
# usage: run-qemu.sh [--secure-boot] DRIVER.efi BOOTX64.efi WORKDIR
set -euo pipefail
secure_boot=0
if [ "${1:-}" = --secure-boot ]; then
  secure_boot=1
  shift
fi
driver=$1 app=$2 work=$3
code=/usr/share/OVMF/OVMF_CODE_4M.fd
vars_template=/usr/share/OVMF/OVMF_VARS_4M.fd
machine=(-machine q35)
if [ "$secure_boot" = 1 ]; then
  code=/usr/share/OVMF/OVMF_CODE_4M.snakeoil.fd
  vars_template=/usr/share/OVMF/OVMF_VARS_4M.snakeoil.fd
  machine=(-machine q35,smm=on -global driver=cfi.pflash01,property=secure,value=on
           -fw_cfg name=opt/drivesec/firmware,string=secure-boot)
fi
mkdir -p "$work"
img=$work/fat.img
log=$work/serial.log
rm -f "$img" "$log"
truncate -s 64M "$img"
mformat -i "$img" ::
mmd -i "$img" ::/EFI ::/EFI/BOOT ::/EFI/drivesec
mcopy -i "$img" "$app" ::/EFI/BOOT/BOOTX64.EFI
mcopy -i "$img" "$driver" ::/EFI/drivesec/drivesec.efi
if [ "$secure_boot" = 1 ]; then
  "$(dirname "$0")/make-refused-copies.sh" "$driver" "$work"
  mcopy -i "$img" "$work/drivesec-tampered.efi" "$work/drivesec-unsigned.efi" ::/EFI/drivesec/
fi
cp "$vars_template" "$work/vars.fd"

# A PCIe root port with a device behind it gives the test a real controller
# behind a bridge; the boot disk itself sits on the root bus. A processor
# exception in firmware ends in a dead loop: once its dump is complete the
# machine is stopped instead of waiting for the time-out.
rm -f "$work/qemu.pid"
timeout "${DRIVESEC_QEMU_TIMEOUT:-840}" qemu-system-x86_64 \
  "${machine[@]}" -m 256 -nographic -no-reboot -net none -pidfile "$work/qemu.pid" \
  -drive if=pflash,format=raw,unit=0,readonly=on,file="$code" \
  -drive if=pflash,format=raw,unit=1,file="$work/vars.fd" \
  -drive if=none,id=boot,format=raw,file="$img" -device virtio-blk-pci,drive=boot \
  -device pcie-root-port,id=rp1,chassis=1,slot=1 -device virtio-rng-pci,bus=rp1 \
  </dev/null 2>&1 | while IFS= read -r line; do
    line=${line%$'\r'}
    printf '%s\n' "$line" >>"$log"
    case $line in
      PASS* | FAIL* | "  "* | drivesec* | ACPI* | step* | drive* | '!!!!'*) printf '%s\n' "$line" ;;
    esac
    case $line in
      '!!!! Find image'* | "!!!! Can't find image"*) [ -s "$work/qemu.pid" ] && kill "$(cat "$work/qemu.pid")" ;;
    esac
  done || true

grep -q '^drivesec-firmware-test: [0-9]* passed, 0 failed$' "$log" || { echo "in-firmware test did not pass" >&2; exit 1; }
# Events in the order they happened: an unlock's drive traffic comes before
# the SMM record that hands over its credential.
awk '/smm\| <- drive record.*administrator credential/ { found = 1; late = prev !~ /^  drive [0-9]\| /; exit }
     { prev = $0 } END { exit !found || late }' "$log" || { echo "the SMM record of an unlock came before its drive traffic" >&2; exit 1; }
! grep -q '^FAIL ' "$log"
