#!/usr/bin/env bash
# Times plovex against the ceiling (cat in > out) and an awk one-liner that
# does the same conversion for well-formed lines, on generated logs.
#
#   bash bench/run-bench.sh [MB ...]        (default: 10 1000)
#
# Needs build/plovex and build/generate-log (a Release build), hyperfine and
# /usr/bin/time. Logs and outputs go to $BENCH_DIR (default build/bench).
# Every timed run starts with the output file removed: writing over a large
# existing file costs far more, because truncating it comes first.
set -euo pipefail
cd "$(dirname "$0")/.."
plovex=$PWD/build/plovex
generate=$PWD/build/generate-log
dir=${BENCH_DIR:-$PWD/build/bench}
runs=${BENCH_RUNS:-5}
sizes=("$@")
[ ${#sizes[@]} -gt 0 ] || sizes=(10 1000)
awk=$(command -v mawk || command -v awk)
for tool in "$plovex" "$generate" hyperfine /usr/bin/time; do
    command -v "$tool" >/dev/null || { echo "run-bench: $tool is missing" >&2; exit 1; }
done
mkdir -p "$dir"

# The conversion for lines of exactly ten tokens; awk splits at runs of
# blanks, so it is not faithful on malformed lines.
awk_program='{ sub(/\r$/, ""); printf "%s - - [%s/%s/%s:%s +0600] \"%s %s %s\" 200 0\r\n", $7, $3, $2, $5, $4, $8, $9, $10 }'

median() { # column 4 of hyperfine's CSV is the median in seconds
    awk -F, -v row="$2" 'NR == row + 1 { print $4 }' "$1"
}

echo "machine: $(uname -m), $(nproc) cores, $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ *//')"
echo "date: $(date -u +%Y-%m-%d), awk: $awk, runs: $runs after 1 warm-up"
for mb in "${sizes[@]}"; do
    log=$dir/access-$mb.log
    [ -s "$log" ] || "$generate" $((mb * 1000000)) 1996 >"$log"
    bytes=$(stat -c %s "$log")
    out=$dir/out-$mb
    csv=$dir/times-$mb.csv
    hyperfine --style none --warmup 1 --runs "$runs" --export-csv "$csv" \
        --prepare "rm -f $out" \
        -n plovex "$plovex $log $out >/dev/null" \
        -n cat "cat $log > $out" \
        -n awk "$awk '$awk_program' $log > $out" >/dev/null
    plovex_s=$(median "$csv" 1) cat_s=$(median "$csv" 2) awk_s=$(median "$csv" 3)
    rm -f "$out"
    rss=$(/usr/bin/time -f %M "$plovex" "$log" "$out" 2>&1 >/dev/null | tail -n 1)
    sum=$(sha256sum "$out" | cut -c1-16)
    rm -f "$out"
    echo
    echo "input: $mb MB ($bytes bytes); median wall seconds and MB/s (input bytes per wall second)"
    for row in "plovex $plovex_s" "cat $cat_s" "awk $awk_s"; do
        set -- $row
        awk -v name="$1" -v s="$2" -v b="$bytes" 'BEGIN { printf "  %-7s %8.3f s %9.0f MB/s\n", name, s, b / s / 1e6 }'
    done
    awk -v p="$plovex_s" -v c="$cat_s" -v a="$awk_s" \
        'BEGIN { printf "  plovex/cat %.2fx   awk/plovex %.1fx\n", p / c, a / p }'
    echo "  plovex peak RSS: $rss KiB; output sha256: $sum..."
done
