#!/usr/bin/env bash
# Archives of many logs: plovex reading a tar (plain and in gzip) against
# the same logs as one plain file and one .gz, in alternating pairs (the
# archive first, BENCH_PAIRS after one warm-up, default 9), on all CPUs. The
# logs are five of the in-order kind, MB megabytes in all (default 1000);
# the outputs go to /dev/shm, so that the disk's write-back does not time
# the runs, and are checked to be the same bytes.
#
#   bash bench/archive-bench.sh [MB]
#
# Needs build/plovex and build/generate-log (a Release build), tar, gzip,
# cmp and /dev/shm. The logs go to $BENCH_DIR (default build/bench).
set -euo pipefail
cd "$(dirname "$0")/.."
plovex=$PWD/build/plovex
generate=$PWD/build/generate-log
dir=${BENCH_DIR:-$PWD/build/bench}
pair_runs=${BENCH_PAIRS:-9}
mb=${1:-1000}
for tool in "$plovex" "$generate" tar gzip cmp; do
    command -v "$tool" >/dev/null || { echo "archive-bench: $tool is missing" >&2; exit 1; }
done
mkdir -p "$dir/days-$mb"
if [ ! -s "$dir/days-$mb.tar.gz" ]; then
    for day in 1 2 3 4 5; do "$generate" --in-order $((mb * 200000)) "$day" >"$dir/days-$mb/day$day.log"; done
    (cd "$dir/days-$mb" && tar cf ../days-$mb.tar day1.log day2.log day3.log day4.log day5.log &&
        cat day1.log day2.log day3.log day4.log day5.log >../days-$mb.log)
    gzip -6 -c "$dir/days-$mb.tar" >"$dir/days-$mb.tar.gz"
    gzip -6 -c "$dir/days-$mb.log" >"$dir/days-$mb.log.gz"
fi

bench_name=archive-bench
. bench/timing.sh

out=/dev/shm/archive-bench-$$.clf
trap 'rm -f "$out" "$out.other"' EXIT
echo "machine: $(uname -m), $(nproc) cores, $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ *//')"
echo "date: $(date -u +%Y-%m-%d); five in-order logs, $(stat -c %s "$dir/days-$mb.log") bytes in all"
echo "alternating pairs on all CPUs ($pair_runs after one), median (least-most) of the ratios archive/log:"
for pair in "days-$mb.tar days-$mb.log" "days-$mb.tar.gz days-$mb.log.gz"; do
    read -r archive log <<<"$pair"
    read -r a_s b_s ratio lo hi <<<"$(pairs "$plovex $dir/$archive $out" "$plovex $dir/$log $out.other" "$out")"
    cmp -s "$out" "$out.other" || { echo "archive-bench: $archive and $log converted differently" >&2; exit 1; }
    printf '  %.2fx (%.2f-%.2f)  %.3f s  plovex %s out.clf\n  %17s  %.3f s  plovex %s out.clf\n' \
        "$ratio" "$lo" "$hi" "$a_s" "$archive" "" "$b_s" "$log"
done
