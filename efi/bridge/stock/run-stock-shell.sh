#!/usr/bin/env bash
# Boots unmodified OVMF into its UEFI Shell with drivesec, the storage bridge
# and the unlock prompt loaded through load options (the first boot writes
# them and resets), on a machine with the iSCSI self-encrypting disk on
# virtio-scsi and a SATA disk without TCG support; drivesecctl.efi on the
# boot disk. The SED's image and drive state, and the variable store, stay in
# WORKDIR from one run to the next (--fresh starts from a factory SED). The
# SED's PSID is PSID0123456789ABCDEF0123456789AB. Exit QEMU with Ctrl-A X.
# usage: run-stock-shell.sh EFI_BUILD_DIR WORKDIR [--fresh]
set -euo pipefail
build=$1 work=$2 fresh=${3:-}
here=$(cd "$(dirname "$0")" && pwd)
mkdir -p "$work"
boot=$work/boot.img
rm -f "$boot"
truncate -s 32M "$boot"
mformat -i "$boot" ::
mmd -i "$boot" ::/EFI ::/EFI/drivesec
mcopy -i "$boot" "$build/drivesec.efi" "$build/bridge/storagebridge.efi" "$build/shell/unlockprompt.efi" \
  "$build/bridge/stock/stocksetup.efi" ::/EFI/drivesec/
mcopy -i "$boot" "$build/shell/drivesecctl.efi" ::/drivesecctl.efi
printf '@echo -off\r\nfs0:\r\n\\EFI\\drivesec\\stocksetup.efi\r\n' >"$work/startup.nsh"
mcopy -i "$boot" "$work/startup.nsh" ::/startup.nsh
if [ "$fresh" = --fresh ] || [ ! -s "$work/sed.img" ]; then
  "$here/../../iscsi/make-sed-image.sh" "$work/sed.img" 32
  rm -f "$work/vars.fd"
fi
exec "$here/../../iscsi/run-iscsi.sh" "$build/iscsi/host-tools/sedtarget" "$work" "$boot" "$work/sed.img"
