#!/usr/bin/env bash
# Compressed logs: plovex reading and writing them itself, against the
# pipelines people write, in alternating pairs (plovex first, BENCH_PAIRS
# after one warm-up, default 7), on all CPUs; then plovex alone on plain,
# .gz and .zst jobs on 1, 2, 4, 8 and all CPUs, into compressed-MB.csv for
# bench/plot-compressed.sh. The log is the short kind of MB megabytes
# (default 300), compressed with gzip -6 and zstd -3. Each pair's ratio,
# their median and range; every output checked against the plain
# conversion, decompressed.
#
#   bash bench/compressed-bench.sh [MB]
#
# Needs build/plovex and build/generate-log (a Release build), gzip, igzip
# (isal), pigz, zstd, taskset and sha256sum. Files go to $BENCH_DIR (default
# build/bench).
set -euo pipefail
cd "$(dirname "$0")/.."
plovex=$PWD/build/plovex
generate=$PWD/build/generate-log
dir=${BENCH_DIR:-$PWD/build/bench}
pair_runs=${BENCH_PAIRS:-7}
mb=${1:-300}
for tool in "$plovex" "$generate" gzip igzip pigz zstd taskset sha256sum; do
    command -v "$tool" >/dev/null || { echo "compressed-bench: $tool is missing" >&2; exit 1; }
done
mkdir -p "$dir"
log=$dir/short-$mb.log
[ -s "$log" ] || "$generate" --short $((mb * 1000000)) 1996 >"$log"
[ -s "$log.gz" ] || gzip -6 -c "$log" >"$log.gz"
[ -s "$log.zst" ] || zstd -q -3 -c "$log" >"$log.zst"
bytes=$(stat -c %s "$log")
rm -f "$dir/plain.clf"
"$plovex" "$log" "$dir/plain.clf" >/dev/null
expected=$(sha256sum <"$dir/plain.clf")
plain_bytes=$(stat -c %s "$dir/plain.clf")
gzip6_bytes=$(gzip -6 -c "$dir/plain.clf" | wc -c)
rm -f "$dir/plain.clf"

bench_name=compressed-bench
. bench/timing.sh

# The text of an output, plain or compressed.
text_of() {
    case ${1%.other} in
    *.gz) gzip -dc "$1" ;; *.zst) zstd -dcq "$1" ;; *) cat "$1" ;;
    esac
}

# pairs, then both outputs checked against the plain conversion.
checked_pairs() {
    local result
    result=$(pairs "$@") || exit 1
    [ "$(text_of "$3" | sha256sum)" = "$expected" ] || { echo "compressed-bench: wrong output of $1" >&2; exit 1; }
    [ "$(text_of "$3.other" | sha256sum)" = "$expected" ] || { echo "compressed-bench: wrong output of $2" >&2; exit 1; }
    echo "$result"
}

echo "machine: $(uname -m), $(nproc) cores, $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ *//')"
echo "date: $(date -u +%Y-%m-%d); log: short, $bytes bytes; .gz (gzip -6) $(stat -c %s "$log.gz") bytes," \
    ".zst (zstd -3) $(stat -c %s "$log.zst") bytes; plain output $plain_bytes bytes, gzip -6 of it $gzip6_bytes bytes"
echo "alternating pairs on all CPUs ($pair_runs after one), median (least-most) of the ratios plovex/other:"
out=$dir/out.clf
# Each row: plovex's command, the pipeline's, and plovex's output.
rows=(
    "plovex $log.gz $out" "zcat $log.gz | plovex /dev/stdin $out.other" "$out"
    "plovex $log.gz $out" "igzip -dc $log.gz | plovex /dev/stdin $out.other" "$out"
    "plovex $log $out.gz" "plovex $log /dev/stdout | pigz -6 > $out.gz.other" "$out.gz"
    "plovex $log.gz $out.gz" "zcat $log.gz | plovex /dev/stdin /dev/stdout | gzip -6 > $out.gz.other" "$out.gz"
    "plovex $log.gz $out.gz" "pigz -dc $log.gz | plovex /dev/stdin /dev/stdout | pigz -6 > $out.gz.other" "$out.gz"
    "plovex $log.zst $out.zst" "zstd -dc $log.zst | plovex /dev/stdin /dev/stdout | zstd -T0 -3 > $out.zst.other"
    "$out.zst"
)
for ((r = 0; r < ${#rows[@]}; r += 3)); do
    a=${rows[r]//plovex /$plovex } b=${rows[r + 1]//plovex /$plovex } target=${rows[r + 2]}
    result=$(checked_pairs "$a" "$b" "$target")
    read -r a_s b_s ratio lo hi <<<"$result"
    printf '  %.2fx (%.2f-%.2f)  %.3f s  %s\n  %17s  %.3f s  %s\n' "$ratio" "$lo" "$hi" "$a_s" "${rows[r]//$dir\//}" \
        "" "$b_s" "${rows[r + 1]//$dir\//}"
    if [[ $target == *.gz ]]; then
        echo "                     the .gz of plovex: $(stat -c %s "$target") bytes, $(awk -v a="$(stat -c %s "$target")" \
            -v g="$gzip6_bytes" 'BEGIN { printf "%.3f", a / g }') times gzip -6's"
    fi
    rm -f "$target" "$target.other"
done

csv=$dir/compressed-$mb.csv
echo "job,cpus,median_seconds,mb_per_second,mb_per_second_per_cpu" >"$csv"
echo "plovex alone, median of $pair_runs after one, MB of log per second (and per CPU):"
for job in "plain|$log|$out" "gz|$log.gz|$out.gz" "zst|$log.zst|$out.zst"; do
    IFS='|' read -r name input target <<<"$job"
    for cpus in 1 2 4 8 all; do
        on=$(on_cpus "$cpus") || continue
        n=${cpus/all/$(nproc)}
        median=$(median_seconds "$on $plovex $input $target" "$target") || exit 1
        [ "$(text_of "$target" | sha256sum)" = "$expected" ] || { echo "compressed-bench: wrong $name output" >&2; exit 1; }
        awk -v j="$name" -v c="$cpus" -v s="$median" -v b="$bytes" -v n="$n" \
            'BEGIN { printf "%s,%s,%s,%.0f,%.0f\n", j, c, s, b / s / 1e6, b / s / 1e6 / n }' >>"$csv"
        awk -v j="$name" -v c="$cpus" -v s="$median" -v b="$bytes" -v n="$n" \
            'BEGIN { printf "  %-5s %3s CPUs  %.3f s  %5.0f MB/s  %5.0f MB/s per CPU\n", j, c, s, b / s / 1e6, b / s / 1e6 / n }'
        rm -f "$target"
    done
done
echo "compressed-bench: $csv"
