#!/usr/bin/env bash
# Sets up, builds with clang, AddressSanitizer and UndefinedBehaviorSanitizer,
# and runs the whole test suite. Warnings in the libraries' code fail the build
# (KY_WERROR). Ends with the build time, the test time and the
# number of GoogleTest cases run, so that their growth shows in every run.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
jobs=$(nproc)
# clang builds this tree in less CPU time than gcc (the test code in about
# half). The build directory is clang's own: a directory configured with gcc
# would keep its cached compiler.
build=build-test-clang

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
CC=clang CXX=clang++ cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKY_SANITIZE=ON -DKY_BUILD_TESTS=ON -DKY_WERROR=ON \
  -DKY_LINKER=lld
cmake --build "$build" -j "$jobs"
build_time=$((SECONDS - build_start))
cpu_now
build_cpu=$((cpu - build_cpu_start))

# An X server for the window tests: Xvfb with GLX and RANDR on a free display
# number (it writes the number it took to the descriptor given), stopped when
# the script ends. KY_TEST_REQUIRE_DISPLAY makes a window test without a
# display fail instead of skipping. -noreset: by default the server resets
# when its last client disconnects, and a test connecting during that reset
# finds no display.
xvfb_display_file="$(mktemp)"
Xvfb -displayfd 3 -screen 0 1280x1024x24 +extension GLX +extension RANDR -nolisten tcp -noreset \
  3>"$xvfb_display_file" >/dev/null 2>&1 &
xvfb_pid=$!
trap 'kill "$xvfb_pid" 2>/dev/null || true; rm -f "$times_file" "$xvfb_display_file"' EXIT
for _ in $(seq 1 100); do
  [ -s "$xvfb_display_file" ] && break
  kill -0 "$xvfb_pid" 2>/dev/null || break
  sleep 0.1
done
if [ ! -s "$xvfb_display_file" ]; then
  echo "Xvfb did not start" >&2
  exit 1
fi
export DISPLAY=":$(head -n 1 "$xvfb_display_file")"
export KY_TEST_REQUIRE_DISPLAY=1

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
# LeakSanitizer's own tracer sometimes crashes while it stops the threads of
# a test process at exit ("Tracer caught signal 11"), after every test of the
# process passed. Only when that is the sole cause of every failure are those
# tests run once more; if the tracer crashes again, they run a last time
# without the leak check (which could not run in them anyway), so their tests
# must still pass. Any other failure stands.
rerun_junit="$PWD/$build/ctest-rerun.xml"
for leaks in 1 0; do
  [ "$status" -ne 0 ] || break
  last_junit="$junit"
  [ "$leaks" = 1 ] || last_junit="$rerun_junit"
  python3 scripts/tracer-only-failures.py "$last_junit" || break
  echo "Every failure was a crash of the leak checker's tracer: running those tests again (leak check $leaks)"
  status=0
  rm -f "$rerun_junit"
  (cd "$build" && ASAN_OPTIONS=detect_leaks=$leaks UBSAN_OPTIONS=print_stacktrace=1 KY_TEST_REQUIRE_GL=1 \
    ctest --rerun-failed --output-on-failure -j "$jobs" --timeout 300 --output-junit "$rerun_junit") || status=$?
done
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
