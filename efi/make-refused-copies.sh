#!/usr/bin/env bash
# Makes the two copies of a signed drivesec.efi that Secure Boot must refuse:
# drivesec-tampered.efi, one byte in the middle of its code inverted, and
# drivesec-unsigned.efi, its signature removed. Before the firmware sees
# them, the host confirms each is what its name says.
# usage: make-refused-copies.sh SIGNED.efi WORKDIR
set -euo pipefail
signed=$1 work=$2
cert=${DRIVESEC_SIGNING_CERT:-/usr/share/ovmf/PkKek-1-snakeoil.pem}
tampered=$work/drivesec-tampered.efi
unsigned=$work/drivesec-unsigned.efi
readobj=$(command -v llvm-readobj || command -v llvm-readobj-14)

read -r size start < <("$readobj" --sections "$signed" |
  awk '/Name: \.text /{t=1} t&&/RawDataSize:/{s=$2} t&&/PointerToRawData:/{print s, $2; exit}')
offset=$((start + size / 2))
cp "$signed" "$tampered"
byte=$(od -An -tu1 -j "$offset" -N1 "$tampered" | tr -d ' ')
printf "\\$(printf %03o $((byte ^ 0xFF)))" | dd of="$tampered" bs=1 seek="$offset" conv=notrunc status=none

cp "$signed" "$unsigned"
sbattach --remove "$unsigned" >/dev/null

fail() { echo "make-refused-copies.sh: $*" >&2; exit 1; }
sbverify --cert "$cert" "$signed" >/dev/null 2>&1 || fail "$signed does not verify"
[ "$(cmp -l "$signed" "$tampered" | wc -l)" = 1 ] || fail "the tampered copy does not differ in exactly one byte"
! sbverify --cert "$cert" "$tampered" >/dev/null 2>&1 || fail "the tampered copy still verifies"
! sbverify --cert "$cert" "$unsigned" >/dev/null 2>&1 || fail "the unsigned copy still verifies"
! sbverify --list "$unsigned" 2>/dev/null | grep -q 'signature 1' || fail "the unsigned copy still carries a signature"
