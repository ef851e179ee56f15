#!/usr/bin/env bash
# Installs what the builds and tests need on a Debian machine, as root.
# Packages already present are left alone; nothing is installed twice.
set -euo pipefail

packages=(cmake ninja-build g++ clang clang-14 lld lld-14 llvm llvm-14 libclang-rt-14-dev libgtest-dev libgmock-dev
          libbenchmark-dev qemu-system-x86 qemu-block-extra ovmf mtools dosfstools sbsigntool openssl python3 python3-pexpect)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ "${#missing[@]}" -gt 0 ]; then
  if [ "$(id -u)" -ne 0 ]; then
    echo "missing packages: ${missing[*]} (run as root to install them)" >&2
    exit 1
  fi
  apt-get update -qq
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${missing[@]}"
fi
