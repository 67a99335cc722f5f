#!/usr/bin/env bash
# Sets up, builds and installs the SDK into ./install, runs the examples (the
# offscreen scene writes ./kyOffscreenScene.png), then
# builds the examples as an outside project against ./install
# (find_package(kySDK)) and runs them.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
cmake -S . -B build-release -G Ninja -DCMAKE_BUILD_TYPE=Release -DKY_BUILD_TESTS=OFF \
  -DCMAKE_INSTALL_PREFIX="$PWD/install"
cmake --build build-release -j "$(nproc)"
cmake --install build-release
LD_LIBRARY_PATH="$PWD/install/lib:${LD_LIBRARY_PATH:-}" ./install/bin/kyVersionInfo
LD_LIBRARY_PATH="$PWD/install/lib:${LD_LIBRARY_PATH:-}" ./install/bin/kyImageInfo
# The main example: a small lit scene rendered offscreen (Mesa, no window),
# written as a PNG picture; it prints where the picture is.
LD_LIBRARY_PATH="$PWD/install/lib:${LD_LIBRARY_PATH:-}" ./install/bin/kyOffscreenScene "$PWD/kyOffscreenScene.png"
bash scripts/check-consumer.sh install build-release/consumer -DCMAKE_BUILD_TYPE=Release
