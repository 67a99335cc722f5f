#!/usr/bin/env bash
# Uses the SDK as an outside project would: configures examples/ on its own
# with find_package(kySDK) against PREFIX (an install prefix, or an SDK build
# directory), builds it in BUILD_DIR and checks that the examples run and
# print the version set in the top-level CMakeLists.txt (the graph example
# also the sphere of its two-leaf graph, the image example the picture it
# read back from PNG and BMP, the distribution example a client identity
# and an error text, the base bridge example a value that went through a
# packed container and a matrix's text form).
#   bash scripts/check-consumer.sh PREFIX BUILD_DIR [cmake arguments...]
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
if [ $# -lt 2 ]; then
  echo "usage: $0 PREFIX BUILD_DIR [cmake arguments...]" >&2
  exit 2
fi
prefix="$(cd "$1" && pwd)"
build="$2"
shift 2

version="$(sed -n 's/^project(kySDK VERSION \([0-9.]*\).*/\1/p' "$root/CMakeLists.txt")"
rm -rf "$build"
generator=()
command -v ninja >/dev/null 2>&1 && generator=(-G Ninja)
cmake -S "$root/examples" -B "$build" "${generator[@]}" -DCMAKE_PREFIX_PATH="$prefix" "$@" >"$build.log" 2>&1 ||
  { cat "$build.log" >&2; echo "check-consumer: configuring examples/ against $prefix failed" >&2; exit 1; }
cmake --build "$build" >>"$build.log" 2>&1 ||
  { cat "$build.log" >&2; echo "check-consumer: building examples/ against $prefix failed" >&2; exit 1; }
# Runs an example and compares its one line with the expected text.
expect_output() {
  local output
  output="$("$build/$1")"
  echo "$output"
  if [ "$output" != "$2" ]; then
    echo "check-consumer: $1: expected \"$2\"" >&2
    exit 1
  fi
}
expect_output kyVersionInfo "kySDK base library $version"
expect_output kyGraphInfo "kySDK graph library $version: sphere (2, 0, 0) radius 3"
expect_output kyImageInfo "kySDK image library $version: png 3x2 (200, 100, 50) bmp 3x2 (200, 100, 50)"
expect_output kyDistributionInfo "kySDK distribution library $version: viewer @ 1F : A2, Client not initialized."
expect_output kyRemoteDistributionInfo "kySDK remote distribution library $version: version 20 channel 2 index 00000102, chain round trip"
expect_output kyBaseBridgeInfo "kySDK base bridge $version: level 2, size 2.5, [[1 0 0][0 1 0][0 0 1]]"
expect_output kyGraphBridgeInfo "kySDK graph bridge $version: root holds first, second"
echo "check-consumer: examples/ built and ran against $prefix"
