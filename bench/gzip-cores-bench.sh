#!/usr/bin/env bash
# One gzip member on every core: plovex reading the gzip -6 of the short
# log of MB megabytes (default 300) into a file of plain text, against
# igzip -dc, pigz -dc and gzip -dc into /dev/null, on 1, 2, 4, 8 and all CPUs
# (taskset), the median of BENCH_PAIRS runs (default 7) after one, with
# plovex's peak memory; into gzip-cores-MB.csv for bench/plot-gzip-cores.sh.
# Then the two ratios on all CPUs in alternating pairs: plovex on the .gz
# against igzip -dc alone and against plovex on the plain log. Every
# output checked against the plain conversion.
#
#   bash bench/gzip-cores-bench.sh [MB]
#
# Needs build/plovex and build/generate-log (a Release build), gzip, igzip
# (isal), pigz, taskset, GNU time and sha256sum. Files go to $BENCH_DIR
# (default build/bench).
set -euo pipefail
cd "$(dirname "$0")/.."
plovex=$PWD/build/plovex
generate=$PWD/build/generate-log
dir=${BENCH_DIR:-$PWD/build/bench}
pair_runs=${BENCH_PAIRS:-7}
mb=${1:-300}
for tool in "$plovex" "$generate" gzip igzip pigz taskset /usr/bin/time sha256sum; do
    command -v "$tool" >/dev/null || { echo "gzip-cores-bench: $tool is missing" >&2; exit 1; }
done
mkdir -p "$dir"
log=$dir/short-$mb.log
[ -s "$log" ] || "$generate" --short $((mb * 1000000)) 1996 >"$log"
[ -s "$log.gz" ] || gzip -6 -c "$log" >"$log.gz"
bytes=$(stat -c %s "$log")
out=$dir/gzip-cores.clf
rm -f "$out"
"$plovex" "$log" "$out" >/dev/null
expected=$(sha256sum <"$out")

bench_name=gzip-cores-bench
. bench/timing.sh

echo "machine: $(uname -m), $(nproc) cores, $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ *//')"
echo "date: $(date -u +%Y-%m-%d); log: short, $bytes bytes; .gz (gzip -6) $(stat -c %s "$log.gz") bytes"
csv=$dir/gzip-cores-$mb.csv
echo "cpus,tool,median_seconds,mb_per_second,peak_mib" >"$csv"
echo "median of $pair_runs after one, MB of log per second (plovex's peak memory):"
for cpus in 1 2 4 8 all; do
    on=$(on_cpus "$cpus") || continue
    for tool in plovex igzip pigz gzip; do
        case $tool in
        plovex) command="$on $plovex $log.gz $out" ;;
        *) command="$on $tool -dc $log.gz > /dev/null" ;;
        esac
        median=$(median_seconds "$command" "$out") || exit 1
        peak=0
        if [ $tool = plovex ]; then
            [ "$(sha256sum <"$out")" = "$expected" ] || { echo "gzip-cores-bench: wrong output on $cpus CPUs" >&2; exit 1; }
            rm -f "$out"
            /usr/bin/time -f %M -o "$dir/peak" $on "$plovex" "$log.gz" "$out" >/dev/null 2>&1
            peak=$(tail -1 "$dir/peak")
        fi
        awk -v c="$cpus" -v t="$tool" -v s="$median" -v b="$bytes" -v p="$peak" \
            'BEGIN { printf "%s,%s,%s,%.0f,%.1f\n", c, t, s, b / s / 1e6, p / 1024 }' >>"$csv"
        awk -v c="$cpus" -v t="$tool" -v s="$median" -v b="$bytes" -v p="$peak" \
            'BEGIN { printf "  %3s CPUs  %-6s  %.3f s  %5.0f MB/s%s\n", c, t, s, b / s / 1e6, (p > 0 ? sprintf("  %.1f MiB", p / 1024) : "") }'
    done
done
echo "alternating pairs on all CPUs ($pair_runs after one), median (least-most) of the ratios:"
for row in "$plovex $log.gz $out|igzip -dc $log.gz > /dev/null|igzip -dc alone into /dev/null" \
    "$plovex $log.gz $out|$plovex $log $out.other|plovex on the plain log"; do
    IFS='|' read -r a b name <<<"$row"
    read -r a_s b_s ratio lo hi <<<"$(pairs "$a" "$b" "$out")"
    [ "$(sha256sum <"$out")" = "$expected" ] || { echo "gzip-cores-bench: wrong output" >&2; exit 1; }
    printf '  plovex on the .gz against %s: %.2fx (%.2f-%.2f), %.3f s against %.3f s\n' "$name" "$ratio" "$lo" "$hi" \
        "$a_s" "$b_s"
done
rm -f "$out" "$out.other"
echo "gzip-cores-bench: $csv"
