#!/usr/bin/env bash
# The HTTP connection server against nginx under wrk, pinned and repeated.
#
#   bench/kyBase/net/http_wrk.sh BENCH_EXECUTABLE [RUNS] [CONNECTIONS...]
#
# Runs BM_kyHTTPConnection_Wrk of the benchmark executable RUNS times (5 by
# default) for each number of connections (8 and 64 by default). Each run
# starts our connection server and nginx (one worker) in the benchmark
# process, then loads ours and nginx alternately with wrk for 3 seconds each.
# The servers are pinned to SERVER_CPUS (default 4,5), wrk to WRK_CPUS
# (default 6,7), so that the load generator never takes the servers' cores.
# Prints per connection count the median of the rate ratio (ours / nginx,
# above 1: ours serves more) and of each side's 99th percentile latency.
# BENCH_NAME=BM_kyHTTPConnection_FloorWrk runs that benchmark instead: a
# plain server of the connection server's threads and hand-off against nginx
# (the floor of that structure), the same way; BM_kyHTTPConnection_FloorPollWrk
# the same floor with the connection loop's 10 ms idle poll.
# Needs nginx and wrk (Debian nginx-light, wrk).
set -euo pipefail
bench=$(readlink -f "$1")
runs=${2:-5}
shift $(($# < 2 ? $# : 2))
connections=("$@")
[ ${#connections[@]} -gt 0 ] || connections=(8 64)
server_cpus=${SERVER_CPUS:-4,5}
wrk_cpus=${WRK_CPUS:-6,7}
bench_name=${BENCH_NAME:-BM_kyHTTPConnection_Wrk}
real_wrk=$(command -v wrk)

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# The benchmark calls "wrk -t2 -c8 -d3s URL": a wrk of ours on PATH pins the
# real one, sets the connection count, asks for the latency percentiles and
# keeps each output in turn (ours first, then nginx).
mkdir "$work/bin"
cat >"$work/bin/wrk" <<EOF
#!/usr/bin/env bash
args=()
for a in "\$@"; do
  case "\$a" in -c*) args+=("-c\$KY_WRK_CONNECTIONS") ;; *) args+=("\$a") ;; esac
done
n=\$(ls "$work"/out.* 2>/dev/null | wc -l)
taskset -c $wrk_cpus $real_wrk --latency "\${args[@]}" | tee "$work/out.\$n"
EOF
chmod +x "$work/bin/wrk"

median() { sort -g | awk '{ v[NR] = $1 } END { if (NR % 2) print v[(NR + 1) / 2]; else print (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
# The 99th percentile of one wrk output, in milliseconds.
p99() { awk '$1 == "99%" { v = $2; u = v; sub(/[0-9.]+/, "", u); sub(/[a-z]+$/, "", v);
  if (u == "us") v /= 1000; else if (u == "s") v *= 1000; print v }' "$1"; }
rate() { awk '$1 == "Requests/sec:" { print $2 }' "$1"; }

for c in "${connections[@]}"; do
  : >"$work/ratio" && : >"$work/ours99" && : >"$work/peer99" && : >"$work/ours" && : >"$work/peer"
  for ((r = 0; r < runs; r++)); do
    rm -f "$work"/out.*
    PATH="$work/bin:$PATH" KY_WRK_CONNECTIONS=$c taskset -c "$server_cpus" "$bench" \
      --benchmark_filter="^$bench_name/" >/dev/null 2>&1 || true
    [ -f "$work/out.0" ] && [ -f "$work/out.1" ] || { echo "run $r: no wrk output" >&2; continue; }
    ours=$(rate "$work/out.0"); peer=$(rate "$work/out.1")
    echo "$ours" >>"$work/ours"; echo "$peer" >>"$work/peer"
    awk -v o="$ours" -v p="$peer" 'BEGIN { print o / p }' >>"$work/ratio"
    p99 "$work/out.0" >>"$work/ours99"; p99 "$work/out.1" >>"$work/peer99"
  done
  printf '%d connections, %d runs: ours %s requests/s, nginx %s, ratio %s; p99 ours %s ms, nginx %s ms\n' "$c" "$runs" \
    "$(median <"$work/ours")" "$(median <"$work/peer")" "$(median <"$work/ratio")" \
    "$(median <"$work/ours99")" "$(median <"$work/peer99")"
done
