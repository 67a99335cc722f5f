#!/usr/bin/env bash
# Installs the build dependencies from Debian's packages (needs root or sudo);
# iproute2 gives the network-namespace tests their ip command.
set -euo pipefail
packages=(g++ binutils cmake ninja-build pkgconf googletest libgtest-dev libbenchmark-dev zlib1g-dev libdw-dev
          libexpat1-dev libxml2-utils libminizip-dev zip unzip python3 iproute2)
missing=()
for p in "${packages[@]}"; do
  dpkg -s "$p" >/dev/null 2>&1 || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  SUDO=""
  [ "$(id -u)" -ne 0 ] && SUDO="sudo"
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -q
  $SUDO apt-get install -y -q --no-install-recommends "${missing[@]}"
fi
