#!/usr/bin/env bash
# Times plovex against two ceilings, cat in > out (the kernel copies alone)
# and dd bs=256K (reading and writing through user space, as plovex does),
# and an awk one-liner that does the same conversion for well-formed lines,
# on generated logs of two kinds: the default one and one of short lines
# (targets of 5 to 40 characters, about 90 bytes a line). Every command runs
# pinned to one CPU (taskset -c $BENCH_CPU, default 2); plovex runs unpinned
# too.
#
#   bash bench/run-bench.sh [MB ...]        (default: 10 1000)
#
# Needs build/plovex and build/generate-log (a Release build), hyperfine,
# taskset and /usr/bin/time. Logs and outputs go to $BENCH_DIR (default
# build/bench). Every timed run starts with the output file removed: writing
# over a large existing file costs far more, because truncating it comes
# first.
set -euo pipefail
cd "$(dirname "$0")/.."
plovex=$PWD/build/plovex
generate=$PWD/build/generate-log
dir=${BENCH_DIR:-$PWD/build/bench}
runs=${BENCH_RUNS:-5}
cpu=${BENCH_CPU:-2}
sizes=("$@")
[ ${#sizes[@]} -gt 0 ] || sizes=(10 1000)
awk=$(command -v mawk || command -v awk)
for tool in "$plovex" "$generate" hyperfine taskset /usr/bin/time; do
    command -v "$tool" >/dev/null || { echo "run-bench: $tool is missing" >&2; exit 1; }
done
mkdir -p "$dir"

# The conversion for lines of exactly ten tokens; awk splits at runs of
# blanks, so it is not faithful on malformed lines.
awk_program='{ sub(/\r$/, ""); printf "%s - - [%s/%s/%s:%s +0600] \"%s %s %s\" 200 0\r\n", $7, $3, $2, $5, $4, $8, $9, $10 }'
pin="taskset -c $cpu"

median() { # column 4 of hyperfine's CSV is the median in seconds
    awk -F, -v row="$2" 'NR == row + 1 { print $4 }' "$1"
}

echo "machine: $(uname -m), $(nproc) cores, $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ *//')"
echo "date: $(date -u +%Y-%m-%d), awk: $awk, runs: $runs after 1 warm-up, pinned to CPU $cpu"
for kind in generated short; do
    for mb in "${sizes[@]}"; do
        log=$dir/$kind-$mb.log
        flag=(); [ $kind = short ] && flag=(--short)
        [ -s "$log" ] || "$generate" "${flag[@]}" $((mb * 1000000)) 1996 >"$log"
        bytes=$(stat -c %s "$log")
        out=$dir/out-$kind-$mb
        csv=$dir/times-$kind-$mb.csv
        hyperfine --style none --warmup 1 --runs "$runs" --export-csv "$csv" \
            --prepare "rm -f $out" \
            -n plovex "$pin $plovex $log $out >/dev/null" \
            -n cat "$pin cat $log > $out" \
            -n dd "$pin dd if=$log of=$out bs=256K status=none" \
            -n awk "$pin $awk '$awk_program' $log > $out" \
            -n plovex-unpinned "$plovex $log $out >/dev/null" >/dev/null
        rm -f "$out"
        rss=$(/usr/bin/time -f %M "$plovex" "$log" "$out" 2>&1 >/dev/null | tail -n 1)
        sum=$(sha256sum "$out" | cut -c1-16)
        rm -f "$out"
        echo
        echo "input: $kind, $mb MB ($bytes bytes, $(grep -c '' "$log") lines); median wall seconds and MB/s (input bytes per wall second)"
        row=1
        for name in plovex cat dd awk plovex-unpinned; do
            awk -v name="$name" -v s="$(median "$csv" $row)" -v b="$bytes" \
                'BEGIN { printf "  %-16s %8.3f s %9.0f MB/s\n", name, s, b / s / 1e6 }'
            row=$((row + 1))
        done
        awk -v p="$(median "$csv" 1)" -v c="$(median "$csv" 2)" -v d="$(median "$csv" 3)" -v a="$(median "$csv" 4)" \
            'BEGIN { printf "  plovex/cat %.2fx   plovex/dd %.2fx   awk/plovex %.1fx\n", p / c, p / d, a / p }'
        echo "  plovex peak RSS: $rss KiB; output sha256: $sum..."
    done
done
