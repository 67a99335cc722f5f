#!/usr/bin/env bash
# Sets up, builds and installs the SDK into ./install, then runs the example.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
cmake -S . -B build-release -G Ninja -DCMAKE_BUILD_TYPE=Release -DKY_BUILD_TESTS=OFF \
  -DCMAKE_INSTALL_PREFIX="$PWD/install"
cmake --build build-release -j "$(nproc)"
cmake --install build-release
LD_LIBRARY_PATH="$PWD/install/lib:${LD_LIBRARY_PATH:-}" ./install/bin/kyVersionInfo
