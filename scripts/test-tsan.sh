#!/usr/bin/env bash
# Sets up, builds with ThreadSanitizer (build-tsan/) and runs the test suites
# that start threads: the base library's core, threads, net, values, streams,
# system and distributor suites, every scene-graph suite but the cameras,
# the system library's application and input suites, the region-of-interest
# suite, the distribution library's suites and the base bridge's service suite.
# Any report from ThreadSanitizer fails the test process that made it (exit
# code 66), and so the run. Run it before submitting a change that touches
# threads or locks.
#
#   bash scripts/test-tsan.sh              the suites above
#   bash scripts/test-tsan.sh -R <regex>   other ctest arguments instead
#
# KY_JOBS sets the build and test parallelism (default: the number of cores).
# In this build Mesa's rasteriser runs on the calling thread (LP_NUM_THREADS=0,
# set by CTest): its own threads are not instrumented.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
jobs=${KY_JOBS:-$(nproc)}
build=build-tsan

start=$SECONDS
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKY_TSAN=ON -DKY_SANITIZE=OFF \
  -DKY_BUILD_TESTS=ON
cmake --build "$build" -j "$jobs"
build_time=$((SECONDS - start))

if [ "$#" -eq 0 ]; then
  set -- -R '^(kyBaseTests_(core|threads|net|values|streams|system|parse)|kyGraphTests_(core|context|state|texture|render|light|program|transform|geometry|select|optimizer|roi|special)|kyDistributionTests_[a-z]+|kyBaseBridgeTests_services|kyDbTests_kyl|kySystemTests_(app|input))\.'
fi
start=$SECONDS
status=0
suppressions="$PWD/tests/kyTsanSuppressions.txt"
# The suppressions name reports checked and found unable to happen. The
# order in which kyMutex locks are taken is checked by scripts/tsan.sh on the
# servers' suites only (detect_deadlocks=0 here): the other suites have not
# been cleared of lock-order reports yet.
(cd "$build" && TSAN_OPTIONS="detect_deadlocks=0 suppressions=$suppressions ${TSAN_OPTIONS:-}" KY_TEST_REQUIRE_GL=1 \
  ctest --output-on-failure -j "$jobs" --timeout 600 "$@") || status=$?
echo
echo "ThreadSanitizer build: ${build_time} s; tests: $((SECONDS - start)) s on ${jobs} jobs"
exit "$status"
