#!/usr/bin/env bash
# Signs a UEFI image in place for Secure Boot (an Authenticode signature,
# written by sbsign) and has sbverify check it against the certificate. The
# key is decrypted into a pipe, never onto the disk. On any failure the image
# is removed, so no unsigned image is left where a signed one is expected.
# usage: sign-image.sh KEY CERT IMAGE [PASS-SOURCE]
#   PASS-SOURCE is an OpenSSL pass-phrase source (pass:TEXT, env:VAR,
#   file:PATHNAME, fd:N); without it the key has no pass phrase.
set -euo pipefail
key=$1 cert=$2 image=$3 pass=${4:-}
signed=$image.signing
log=$image.signing.log
trap 'rm -f "$signed" "$log"' EXIT
passin=()
[ -n "$pass" ] && passin=(-passin "$pass")
if ! { openssl pkey -in "$key" "${passin[@]}" | sbsign --key /dev/stdin --cert "$cert" --output "$signed" "$image"; } \
       >"$log" 2>&1 ||
   ! sbverify --cert "$cert" "$signed" >>"$log" 2>&1; then
  cat "$log" >&2
  echo "sign-image.sh: could not sign $image with $key and $cert" >&2
  rm -f "$image"
  exit 1
fi
mv "$signed" "$image"
