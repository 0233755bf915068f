#!/usr/bin/env bash
# Installs, from Debian's packages, whatever the build and the tests need and
# this machine lacks. Safe to run again: it installs nothing when all is there.
set -euo pipefail

# install-deps.sh [extra packages...]: the build's packages plus any named.
packages=(
  build-essential cmake pkg-config
  libcurl4-openssl-dev libcjson-dev
  libgtest-dev libbenchmark-dev
  libssl-dev ca-certificates
  chromium python3  # glanboxctl's HTML board is checked in headless Chromium (tests/glanboxctl)
  zlib1g-dev libbrotli-dev libzstd-dev
  "$@"
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done

if [ ${#missing[@]} -gt 0 ]; then
  echo "installing: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
