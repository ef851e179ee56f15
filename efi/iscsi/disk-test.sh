#!/usr/bin/env bash
# The iSCSI self-encrypting disk under unmodified OVMF, with no drivesec
# loaded: the firmware's SCSI stack finds the disk; while the drive is
# factory its partition is mounted and \HELLO.TXT reads back; once the drive
# state is provisioned (by the driver on the host's simulated platform) the
# next start of the target is a power cycle, the disk is locked, every read
# is refused with DATA PROTECT and the firmware finds no file system on it.
# usage: disk-test.sh HOST_TOOLS_DIR WORKDIR
set -euo pipefail
tools=$1 work=$2
here=$(cd "$(dirname "$0")" && pwd)
rm -rf "$work"
mkdir -p "$work"
boot=$work/boot.img
truncate -s 16M "$boot"
mformat -i "$boot" ::
printf '@echo -off\r\nmap -r\r\nls fs1:\\\r\ntype fs1:\\HELLO.TXT\r\necho shell-done\r\nreset -s\r\n' >"$work/startup.nsh"
mcopy -i "$boot" "$work/startup.nsh" ::/startup.nsh
sed=$work/sed.img
"$here/make-sed-image.sh" "$sed" 32

fail() { echo "FAIL: $*" >&2; exit 1; }
boot_once() {  # $1: name of the run
  local log=$work/$1.serial.log
  : >"$work/target.log"
  timeout 120 "$here/run-iscsi.sh" --target-arg --verbose "$tools/sedtarget" "$work" "$boot" "$sed" \
    -- -no-reboot </dev/null >"$log" 2>&1 || fail "$1: QEMU did not end by itself"
  tr -d '\r' <"$log" | sed 's/\x1b\[[0-9;=]*[A-Za-z]//g' >"$log.txt"
  cp "$work/target.log" "$work/$1.target.log"
  grep -q 'shell-done' "$log.txt" || fail "$1: the shell's script did not finish"
  grep -q 'PciRoot(0x0)/Pci(0x[0-9A-F]*,0x0)/Scsi(0x0,0x0)$' "$log.txt" || fail "$1: the firmware has no SCSI disk"
  grep -q 'Sata(0x0,0xFFFF,0x0)' "$log.txt" || fail "$1: the firmware has no SATA disk"
  grep -q 'no initiator left: target ends' "$work/$1.target.log" || fail "$1: the target did not end with QEMU"
}

start=$(date +%s)
boot_once factory
grep -q 'drivesec iscsi sed: the data is readable' "$work/factory.serial.log.txt" || fail "factory: \\HELLO.TXT not read"
grep -q 'Scsi(0x0,0x0)/HD(1,MBR' "$work/factory.serial.log.txt" || fail "factory: the partition was not found"
! grep -q 'sense 0x7/' "$work/factory.target.log" || fail "factory: a command was refused with DATA PROTECT"
echo "PASS factory drive: the partition is mounted and \\HELLO.TXT reads back"

echo 'iscsi-test-admin' | "$tools/sedstate" "$sed.state" provision >/dev/null
! grep -q 'iscsi-test-admin' "$sed.state" || fail "the drive state holds the password in the clear"
boot_once locked
grep -q 'drive state restored (power cycle)' "$work/locked.target.log" || fail "locked: the state was not restored"
refused=$(grep -c 'cdb 28 .* -> sense 0x7/0x20/0x02' "$work/locked.target.log" || true)
[ "$refused" -gt 0 ] || fail "locked: no READ was refused with DATA PROTECT"
! grep -q -- '-> good, [1-9][0-9]* bytes' <(grep 'cdb 28 ' "$work/locked.target.log") || fail "locked: a READ was served"
! grep -q 'drivesec iscsi sed' "$work/locked.serial.log.txt" || fail "locked: the file was read"
! grep -q 'Scsi(0x0,0x0)/HD(' "$work/locked.serial.log.txt" || fail "locked: a partition was found"
echo "PASS locked drive: $refused READs refused with DATA PROTECT, no partition, no file system"
echo "disk-test: 2 boots in $(($(date +%s) - start)) s"
