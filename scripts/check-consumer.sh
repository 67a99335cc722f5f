#!/usr/bin/env bash
# Uses the SDK as an outside project would: configures examples/ on its own
# with find_package(kySDK) against PREFIX (an install prefix, or an SDK build
# directory), builds it in BUILD_DIR and checks that the examples run and
# print the version set in the top-level CMakeLists.txt (the graph example
# also the sphere of its two-leaf graph, the image example the picture it
# read back from PNG and BMP, the distribution example a client identity
# and an error text).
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
output="$("$build/kyVersionInfo")"
echo "$output"
if [ "$output" != "kySDK base library $version" ]; then
  echo "check-consumer: expected \"kySDK base library $version\"" >&2
  exit 1
fi
graph="$("$build/kyGraphInfo")"
echo "$graph"
if [ "$graph" != "kySDK graph library $version: sphere (2, 0, 0) radius 3" ]; then
  echo "check-consumer: expected \"kySDK graph library $version: sphere (2, 0, 0) radius 3\"" >&2
  exit 1
fi
image="$("$build/kyImageInfo")"
echo "$image"
expected_image="kySDK image library $version: png 3x2 (200, 100, 50) bmp 3x2 (200, 100, 50)"
if [ "$image" != "$expected_image" ]; then
  echo "check-consumer: expected \"$expected_image\"" >&2
  exit 1
fi
distribution="$("$build/kyDistributionInfo")"
echo "$distribution"
expected_distribution="kySDK distribution library $version: viewer @ 1F : A2, Client not initialized."
if [ "$distribution" != "$expected_distribution" ]; then
  echo "check-consumer: expected \"$expected_distribution\"" >&2
  exit 1
fi
echo "check-consumer: examples/ built and ran against $prefix"
