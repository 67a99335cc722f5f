#!/usr/bin/env bash
# The servers of the base library under ThreadSanitizer: builds the base
# library's server tests with clang and ThreadSanitizer (build-tsan-clang/),
# runs them, then loads the HTTP connection server with real clients.
#
#   bash scripts/tsan.sh                 suites, then a minute of load
#   KY_TSAN_LOAD_SECONDS=10 bash scripts/tsan.sh
#
# Suites: the network tests (HTTP, Telnet and FTP connection servers,
# interpreters, the TCP connection server, the "purl:" server and client, the
# pipe servers, the HTTP and TCP adapters), the distributor and "remote:"
# tests, the dynamic events, the event and lock tests, the service loops
# (batch manager, services, deallocator, threads), the file search, key file
# and logger tests. Load: wrk keep-alive on a
# small page beside curl loops fetching a large page (sent by the writer
# thread), the small one and a missing one on fresh connections, against
# kyHTTPLoadServerProgram, for KY_TSAN_LOAD_SECONDS (60), then the server
# stops under a burst of 64 connections. Every answer is checked; any
# ThreadSanitizer report fails the run (exit code 66 of the process that
# made it). scripts/test-tsan.sh is the wider run (gcc, every suite that
# starts threads); this one is the servers' and takes about five minutes.
# Needs curl and wrk (Debian curl, wrk; without wrk only curl loads).
#
# KY_JOBS sets the build and test parallelism (default 3), KY_TSAN_BUILD the
# build directory.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=${KY_JOBS:-3}
build=${KY_TSAN_BUILD:-build-tsan-clang}
seconds=${KY_TSAN_LOAD_SECONDS:-60}

launcher=()
if command -v ccache >/dev/null; then
  launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
  export CCACHE_BASEDIR=${CCACHE_BASEDIR:-$(dirname "$PWD")}
fi
CC=clang CXX=clang++ cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKY_TSAN=ON \
  -DKY_SANITIZE=OFF -DKY_BUILD_TESTS=ON -DKY_WERROR=ON -DKY_LINKER=lld "${launcher[@]}" >/dev/null
nice cmake --build "$build" -j "$jobs" --target kyBaseTests_net kyBaseTests_distributor kyBaseTests_values \
  kyBaseTests_threads kyBaseTests_core kyBaseTests_system kyHTTPLoadServerProgram

status=0
# second_deadlock_stack: a lock-order report shows where both locks were taken.
# The suppressions name reports checked and found unable to happen.
export TSAN_OPTIONS="second_deadlock_stack=1 suppressions=$PWD/tests/kyTsanSuppressions.txt ${TSAN_OPTIONS:-}"
(cd "$build" && ctest --output-on-failure -j "$jobs" --timeout 600 -R \
  '^kyBaseTests_(net|distributor)[.]|^kyBaseTests_values.*[.+]kyDynamicEvent[+/]|^kyBaseTests_core.*[.+](kyEvent|kyMutex|kyReadWriteMutex|kySemaphore)[+/]|^kyBaseTests_threads.*[.+](kyBatchManager|kyService|kyThreadDeallocator|kyThread|kyThreadTicker)[+/]|^kyBaseTests_system.*[.+](kyDirectorySearch|kyKeyDatabaseLocalFile|kyLogger)[+/]') ||
  status=$?

# The load: the server's reports go to files of their own.
work=$(mktemp -d)
server_pid=
cleanup() {
  [ -z "$server_pid" ] || kill "$server_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
mkfifo "$work/stdin"
TSAN_OPTIONS="$TSAN_OPTIONS log_path=$work/tsan" "$build/tests/kyBase/kyHTTPLoadServerProgram" \
  <"$work/stdin" >"$work/port" &
server_pid=$!
exec 3>"$work/stdin"
for _ in $(seq 1 200); do
  [ -s "$work/port" ] && break
  kill -0 "$server_pid" 2>/dev/null || break
  sleep 0.1
done
port=$(head -n 1 "$work/port")
[ -n "$port" ] || { echo "the load server did not start" >&2; exit 1; }
url="http://127.0.0.1:$port"
end=$((SECONDS + seconds))
# Each loop writes one line per answer: status and size; a wrong one is kept.
fetch_loop() {
  while [ $SECONDS -lt $end ]; do
    curl -s -o /dev/null -o /dev/null -o /dev/null -w '%{http_code} %{size_download}\n' \
      "$url/large" "$url/small" "$url/missing" || echo "curl failed"
  done | awk '!(($1 == 200 && ($2 == 65536 || $2 == 612)) || ($1 == 404 && $2 == 8)) { bad++; print }
    END { printf "%d answers, %d wrong\n", NR, bad }' >"$work/curl.$1"
}
fetch_loop 1 &
loop1=$!
fetch_loop 2 &
loop2=$!
if command -v wrk >/dev/null; then
  wrk -t1 -c16 -d"${seconds}s" "$url/small" >"$work/wrk" || echo "wrk failed" >>"$work/wrk"
else
  echo "wrk is not installed: curl only" >"$work/wrk"
fi
wait "$loop1" "$loop2"
# The server stops while 64 clients are still asking (their errors are expected).
burst=
if command -v wrk >/dev/null; then
  wrk -t1 -c64 -d5s "$url/small" >/dev/null 2>&1 &
  burst=$!
  sleep 2
fi
exec 3>&-
load_status=0
wait "$server_pid" || load_status=$?
server_pid=
[ -z "$burst" ] || wait "$burst" || true
echo
echo "Load on $url for ${seconds} s:"
grep -E 'Requests/sec|Non-2xx|Socket errors|wrk' "$work/wrk" || true
cat "$work/curl.1" "$work/curl.2"
if grep -q ' [1-9][0-9]* wrong' "$work/curl.1" "$work/curl.2" || grep -q 'Non-2xx\|wrk failed' "$work/wrk"; then
  echo "wrong answers under load" >&2
  load_status=1
fi
if compgen -G "$work/tsan.*" >/dev/null; then
  cat "$work"/tsan.*
  load_status=66
fi
echo "load server: exit $load_status"
[ "$load_status" -eq 0 ] || status=$load_status
exit "$status"
