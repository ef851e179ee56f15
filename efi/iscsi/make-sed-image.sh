#!/usr/bin/env bash
# Makes the disk image behind the iSCSI self-encrypting disk: an MBR with
# one FAT partition (from block 2048 to the end) holding \HELLO.TXT, whose
# one line the firmware tests read back, and \EFI\BOOT\BOOTX64.EFI when an
# application is given. Removes the drive state beside the image: the disk
# starts from the factory.
# usage: make-sed-image.sh IMAGE [SIZE_MIB [BOOTX64.EFI]]
set -euo pipefail
img=$1 size_mib=${2:-32} app=${3:-}
rm -f "$img" "$img.state"
truncate -s "${size_mib}M" "$img"
blocks=$((size_mib * 2048))
python3 - "$img" "$blocks" <<'PY'
import struct, sys
path, blocks = sys.argv[1], int(sys.argv[2])
start = 2048
entry = struct.pack('<B3sB3sII', 0x00, b'\x00\x02\x00', 0x0C, b'\xfe\xff\xff', start, blocks - start)
mbr = bytearray(512)
mbr[440:444] = struct.pack('<I', 0x44534543)  # disk signature
mbr[446:462] = entry
mbr[510:512] = b'\x55\xaa'
with open(path, 'r+b') as f:
    f.write(mbr)
PY
mkfs.fat --offset 2048 -F 16 -n SEDDISK "$img" $(((blocks - 2048) / 2)) >/dev/null
part="$img@@$((2048 * 512))"
printf 'drivesec iscsi sed: the data is readable\r\n' >"$img.hello"
mcopy -i "$part" "$img.hello" ::/HELLO.TXT
rm -f "$img.hello"
if [ -n "$app" ]; then
  mmd -i "$part" ::/EFI ::/EFI/BOOT
  mcopy -i "$part" "$app" ::/EFI/BOOT/BOOTX64.EFI
fi
