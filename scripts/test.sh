#!/usr/bin/env bash
# Sets up, builds with AddressSanitizer and UndefinedBehaviorSanitizer, and
# runs the whole test suite. Warnings in the libraries' code fail the build
# (KY_WERROR). Ends with the build time, the test time and the
# number of GoogleTest cases run, so that their growth shows in every run.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
jobs=$(nproc)
build=build-test

# Sets cpu to the children's CPU seconds (user + sys) so far. times must run
# in this shell: a pipeline or $(...) would ask a subshell, which has none.
times_file="$(mktemp)"
trap 'rm -f "$times_file"' EXIT
cpu_now() {
  times >"$times_file"
  cpu=$(tail -n 1 "$times_file" | awk '{
    total = 0
    for (i = 1; i <= 2; i++) { split($i, p, "m"); sub("s", "", p[2]); total += p[1] * 60 + p[2] }
    printf "%d", total }')
}

build_start=$SECONDS
cpu_now
build_cpu_start=$cpu
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKY_SANITIZE=ON -DKY_BUILD_TESTS=ON -DKY_WERROR=ON
cmake --build "$build" -j "$jobs"
build_time=$((SECONDS - build_start))
cpu_now
build_cpu=$((cpu - build_cpu_start))

test_start=$SECONDS
cpu_now
test_cpu_start=$cpu
junit="$PWD/$build/ctest-results.xml"
status=0
rm -f "$junit"
# The results file keeps the end of each test's output, where GoogleTest
# prints its counts.
# KY_TEST_REQUIRE_GL: the OpenGL tests fail rather than skip when no EGL
# display opens, since setup installed Mesa.
(cd "$build" && ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 KY_TEST_REQUIRE_GL=1 \
  ctest --output-on-failure -j "$jobs" --timeout 300 --output-junit "$junit" \
    --test-output-size-passed 4096 --test-output-size-failed 65536 --test-output-truncation head) || status=$?
test_time=$((SECONDS - test_start))
cpu_now
test_cpu=$((cpu - test_cpu_start))

# GoogleTest's closing counts of every test process.
count() {
  if [ -f "$junit" ]; then
    { grep -oE "$1" "$junit" || true; } | awk '{ for (i = 1; i <= NF; i++) if ($i ~ /^[0-9]+$/) { s += $i; break } } END { print s + 0 }'
  else
    echo 0
  fi
}
ran=$(count '\[==========\] [0-9]+ tests? from [0-9]+ test suites? ran')
passed=$(count '\[  PASSED  \] [0-9]+ test')
skipped=$(count '\[  SKIPPED \] [0-9]+ test')
failed=$(count '\[  FAILED  \] [0-9]+ test')

echo
echo "Build: ${build_time} s (CPU ${build_cpu} s) on ${jobs} jobs"
echo "Tests: ${test_time} s (CPU ${test_cpu} s); ${ran} GoogleTest cases run"
echo "gtest: ${passed} passed, ${failed} failed, ${skipped} skipped"
exit "$status"
