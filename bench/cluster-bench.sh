#!/usr/bin/env bash
# Times one generated log converted three ways: by plovex alone, by GNU
# parallel --pipe on this machine, and by GNU parallel --pipe across the
# three hosts of scripts/cluster.sh (network namespaces on this machine, each
# job sent and brought back through ssh). Every output is checked against
# plovex's. Needs root, namespaces, hyperfine and a Release build with its
# .deb (cpack -G DEB in build/). Prints each median and its ratio to
# plovex alone.
#
#   bash bench/cluster-bench.sh [MB]        (default: 100)
set -uo pipefail
cd "$(dirname "$0")/.."
. scripts/cluster.sh build
command -v hyperfine >/dev/null || { echo "cluster-bench: hyperfine is missing (bash scripts/setup-machine.sh bench)" >&2; exit 1; }
mb=${1:-100}
log=$run/client/bench.log
"$generate" $((mb * 1000000)) 1996 >"$log"
"$plovex" "$log" "$run/expected.clf" >/dev/null
out=$run/client/out.clf
block=64M
local_parallel="parallel --will-cite --pipe --block $block -k '$plovex /dev/stdin /dev/stdout' <$log >$out 2>/dev/null"
cluster="ip netns exec $client env HOME=$run/client PATH=$client_path parallel --will-cite --ssh 'ssh -F $run/ssh_config' \
-S $sshlogins --pipe --block $block -k 'plovex /dev/stdin /dev/stdout' <$log >$out 2>/dev/null"
echo "machine: $(nproc) cores, $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ *//'); log: $mb MB; blocks of $block"
hyperfine --style basic --warmup 1 --runs "${BENCH_RUNS:-5}" --prepare "rm -f $out; sync" \
    --cleanup "cmp $out $run/expected.clf" --export-csv "$run/times.csv" \
    -n "plovex alone" "$plovex $log $out >/dev/null" \
    -n "parallel --pipe locally" "$local_parallel" \
    -n "parallel --pipe across 3 hosts" "$cluster" >/dev/null || { echo "cluster-bench: a run failed or gave other bytes" >&2; exit 1; }
# Column 4 of hyperfine's CSV is the median in seconds.
awk -F, 'NR > 1 { if (NR == 2) alone = $4; printf "  %-30s %8.3f s  %6.1fx plovex alone\n", $1, $4, $4 / alone }' "$run/times.csv"
