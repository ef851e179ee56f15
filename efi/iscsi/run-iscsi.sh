#!/usr/bin/env bash
# Boots Debian's unmodified OVMF with a self-encrypting SCSI disk served over
# iSCSI: sedtarget on a free 127.0.0.1 port with one LUN (SED_IMAGE, its
# drive state in SED_IMAGE.state), reached by QEMU's own initiator through
# scsi-block on virtio-scsi; beside it a SATA disk on q35's AHCI (a QEMU disk
# without TCG support) and the FAT boot disk on virtio-blk. The serial
# console is standard input and output (QEMU's monitor behind Ctrl-A C).
#
# usage: run-iscsi.sh [options] SEDTARGET WORKDIR BOOT_IMAGE SED_IMAGE [-- QEMU_ARGS...]
#   --secure-boot       OVMF's Secure Boot build with SMM (test key enrolled)
#   --fresh             a new variable store even if WORKDIR/vars.fd exists
#   --target-arg ARG    passed on to sedtarget (repeatable; e.g. --trace)
#   --iscsi-timeout S   QEMU's iSCSI command timeout in seconds (default 0: none)
#   --no-sed            the same machine without the disk: no target, nothing on
#                       the virtio-scsi controller (SED_IMAGE is not used)
# In WORKDIR: vars.fd (kept from run to run), sata.img (made once),
# target.port, target.log (every login, refused opcode, fault and, with
# --target-arg --trace, the drive's decoded traffic) and target.control:
# fault lines written there while the machine runs are armed at the next
# command (see sim/iscsi/Faults.h). Ends with QEMU's exit status; the target
# ends by itself once QEMU has gone, or is stopped after a few seconds.
set -euo pipefail
secure_boot=0 fresh=0 iscsi_timeout=0 with_sed=1
target_args=()
while [ $# -gt 0 ]; do
  case $1 in
    --secure-boot) secure_boot=1 ;;
    --fresh) fresh=1 ;;
    --target-arg) target_args+=("$2"); shift ;;
    --iscsi-timeout) iscsi_timeout=$2; shift ;;
    --no-sed) with_sed=0 ;;
    *) break ;;
  esac
  shift
done
[ $# -ge 4 ] || { sed -n '/^# usage/,/^# command/p' "$0" >&2; exit 2; }
sedtarget=$1 work=$2 boot=$3 sed_image=$4
shift 4
[ "${1:-}" = -- ] && shift
iqn=iqn.2027-01.dev.drivesec:sed

code=/usr/share/OVMF/OVMF_CODE_4M.fd
vars_template=/usr/share/OVMF/OVMF_VARS_4M.fd
machine=(-machine q35)
if [ "$secure_boot" = 1 ]; then
  code=/usr/share/OVMF/OVMF_CODE_4M.snakeoil.fd
  vars_template=/usr/share/OVMF/OVMF_VARS_4M.snakeoil.fd
  machine=(-machine q35,smm=on -global driver=cfi.pflash01,property=secure,value=on)
fi
mkdir -p "$work"
if [ "$fresh" = 1 ] || [ ! -s "$work/vars.fd" ]; then
  cp "$vars_template" "$work/vars.fd"
fi
[ -f "$work/sata.img" ] || truncate -s 16M "$work/sata.img"
rm -f "$work/target.port" "$work/target.control"

sed_args=()
if [ "$with_sed" = 1 ]; then
  "$sedtarget" --iqn "$iqn" --lun "$sed_image" --port 0 --port-file "$work/target.port" \
    --control "$work/target.control" --log "$work/target.log" --linger 3 --first-wait 60 "${target_args[@]}" &
  target_pid=$!
  stop_target() {
    for _ in $(seq 50); do
      kill -0 "$target_pid" 2>/dev/null || return 0
      sleep 0.1
    done
    kill "$target_pid" 2>/dev/null || true
  }
  trap stop_target EXIT
  for _ in $(seq 100); do
    [ -s "$work/target.port" ] && break
    kill -0 "$target_pid" 2>/dev/null || { echo "sedtarget did not start (see $work/target.log)" >&2; exit 1; }
    sleep 0.05
  done
  port=$(cat "$work/target.port")
  sed_args=(-drive if=none,id=sed,format=raw,cache=none,file="iscsi://127.0.0.1:$port/$iqn/0"
            -device scsi-block,bus=scsi0.0,drive=sed)
fi

status=0
qemu-system-x86_64 \
  "${machine[@]}" -m 256 -nographic -net none \
  -drive if=pflash,format=raw,unit=0,readonly=on,file="$code" \
  -drive if=pflash,format=raw,unit=1,file="$work/vars.fd" \
  -drive if=none,id=boot,format=raw,file="$boot" -device virtio-blk-pci,drive=boot \
  -iscsi initiator-name=iqn.2027-01.dev.drivesec:initiator,timeout="$iscsi_timeout" \
  -device virtio-scsi-pci,id=scsi0 "${sed_args[@]}" \
  -drive if=none,id=sata,format=raw,file="$work/sata.img" -device ide-hd,drive=sata,bus=ide.0 \
  "$@" || status=$?
exit "$status"
