#!/usr/bin/env bash
# Times plovex against two ceilings, cat in > out (the kernel copies alone)
# and dd bs=256K (reading and writing through user space, as plovex does),
# and an awk one-liner that does the same conversion for well-formed lines,
# on generated logs of two kinds: the default one and one of short lines
# (targets of 5 to 40 characters, about 90 bytes a line). cat, dd and awk
# run pinned to one CPU (taskset -c $BENCH_CPU, default 2), and so does
# plovex; then plovex runs on 2, 4 and 8 CPUs (taskset -c 0-N) and
# unpinned, against cat unpinned. Last, in alternating pairs (plovex, then
# the other, BENCH_PAIRS times, default 7), plovex against the write floor
# (build/write-floor: the output's bytes written from one buffer into a new
# file, nothing read) and against cat, on 1 CPU, 2, 4, 8 and all: each
# pair's ratio, their median and range, and every median time into
# pairs-KIND-MB.csv for bench/plot-throughput.sh. Then compressed logs, by
# bench/compressed-bench.sh on a log of short lines of 300 MB.
#
#   bash bench/run-bench.sh [MB ...]        (default: 10 1000)
#
# Needs build/plovex, build/generate-log and build/write-floor (a Release build), hyperfine,
# taskset and /usr/bin/time. Logs and outputs go to $BENCH_DIR (default
# build/bench). Every timed run starts with the output file removed (writing
# over a large existing file costs far more, because truncating it comes
# first) and with the last run's output written back (sync), so that no run
# pays for the one before it. Every timed output is checked: cat's and dd's
# against the log, awk's against each other, plovex's against the
# sequential pass (plovex on one CPU, run once before the timings).
set -euo pipefail
cd "$(dirname "$0")/.."
plovex=$PWD/build/plovex
generate=$PWD/build/generate-log
floor=$PWD/build/write-floor
dir=${BENCH_DIR:-$PWD/build/bench}
runs=${BENCH_RUNS:-5}
pair_runs=${BENCH_PAIRS:-7}
cpu=${BENCH_CPU:-2}
sizes=("$@")
[ ${#sizes[@]} -gt 0 ] || sizes=(10 1000)
awk=$(command -v mawk || command -v awk)
for tool in "$plovex" "$generate" "$floor" hyperfine taskset /usr/bin/time; do
    command -v "$tool" >/dev/null || { echo "run-bench: $tool is missing" >&2; exit 1; }
done
mkdir -p "$dir"

# The conversion for lines of exactly ten tokens; awk splits at runs of
# blanks, so it is not faithful on malformed lines.
awk_program='{ sub(/\r$/, ""); printf "%s - - [%s/%s/%s:%s +0600] \"%s %s %s\" 200 0\r\n", $7, $3, $2, $5, $4, $8, $9, $10 }'
pin="taskset -c $cpu"
names=(cat dd awk plovex-1cpu plovex-2cpu plovex-4cpu plovex-8cpu cat-unpinned plovex-unpinned)
pinnings=("$pin" "$pin" "$pin" "$pin" "taskset -c 0,1" "taskset -c 0-3" "taskset -c 0-7" "" "")

median() { # column 4 of hyperfine's CSV is the median in seconds
    awk -F, -v row="$2" 'NR == row + 1 { print $4 }' "$1"
}

bench_name=run-bench
. bench/timing.sh

echo "machine: $(uname -m), $(nproc) cores, $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ *//')"
echo "date: $(date -u +%Y-%m-%d), awk: $awk, runs: $runs after 1 warm-up, one CPU: $cpu"
for kind in generated short; do
    for mb in "${sizes[@]}"; do
        log=$dir/$kind-$mb.log
        flag=(); [ $kind = short ] && flag=(--short)
        [ -s "$log" ] || "$generate" "${flag[@]}" $((mb * 1000000)) 1996 >"$log"
        bytes=$(stat -L -c %s "$log")
        out=$dir/out-$kind-$mb
        csv=$dir/times-$kind-$mb.csv
        commands=(
            "$pin cat $log > $out"
            "$pin dd if=$log of=$out bs=256K status=none"
            "$pin $awk '$awk_program' $log > $out"
        )
        for i in 3 4 5 6 8; do commands[$i]="${pinnings[$i]} $plovex $log $out >/dev/null"; done
        commands[7]="cat $log > $out"
        arguments=()
        for i in "${!names[@]}"; do arguments+=(-n "${names[$i]}" "${commands[$i]}"); done
        sums=$dir/sums-$kind-$mb
        rm -f "$out" && $pin "$plovex" "$log" "$out" >/dev/null
        expected=$(sha256sum <"$out")
        out_bytes=$(stat -c %s "$out")
        rm -f "$out" "$sums"
        take_sum="if [ -e $out ]; then sha256sum < $out >> $sums; rm -f $out; fi"
        hyperfine --style none --warmup 1 --runs "$runs" --export-csv "$csv" --prepare "$take_sum; sync" \
            --cleanup "$take_sum; echo end >> $sums" "${arguments[@]}" >/dev/null
        log_sum=$(sha256sum <"$log")
        awk -v log_sum="$log_sum" -v expected="$expected" -v runs=$((runs + 1)) -v names="${names[*]}" '
            BEGIN { split(names, name, " ") }
            /^end$/ {
                if (count != runs || wrong) bad = bad " " name[i + 1]
                i++; count = 0; wrong = 0; first = ""; next
            }
            {
                count++
                if (first == "") first = $0
                want = name[i + 1] ~ /^(cat|dd)/ ? log_sum : name[i + 1] ~ /^plovex/ ? expected : first
                if ($0 != want) wrong = 1
            }
            END { if (bad != "") { print "run-bench: wrong output from" bad > "/dev/stderr"; exit 1 } }' "$sums"
        echo
        echo "input: $kind, $mb MB ($bytes bytes, $(grep -c '' "$log") lines); median wall seconds, MB/s (input bytes per wall second), peak RSS of plovex"
        for i in "${!names[@]}"; do
            rss=""
            if [[ ${names[$i]} == plovex* ]]; then
                rm -f "$out"
                rss="$(${pinnings[$i]} /usr/bin/time -f %M "$plovex" "$log" "$out" 2>&1 >/dev/null | tail -n 1) KiB"
                [ "$(sha256sum <"$out")" = "$expected" ] || { echo "run-bench: wrong output from ${names[$i]}" >&2; exit 1; }
            fi
            awk -v name="${names[$i]}" -v s="$(median "$csv" $((i + 1)))" -v b="$bytes" -v rss="$rss" \
                'BEGIN { printf "  %-16s %8.3f s %9.0f MB/s  %s\n", name, s, b / s / 1e6, rss }'
        done
        rm -f "$out"
        awk -v c="$(median "$csv" 1)" -v d="$(median "$csv" 2)" -v a="$(median "$csv" 3)" \
            -v p1="$(median "$csv" 4)" -v p2="$(median "$csv" 5)" -v p4="$(median "$csv" 6)" -v p8="$(median "$csv" 7)" \
            -v cu="$(median "$csv" 8)" -v pu="$(median "$csv" 9)" 'BEGIN {
                printf "  plovex/cat: 1 CPU %.2fx, 2 CPUs %.2fx, 4 CPUs %.2fx, 8 CPUs %.2fx, unpinned %.2fx (against cat unpinned)\n", p1 / c, p2 / c, p4 / c, p8 / c, pu / cu
                printf "  plovex/dd on 1 CPU %.2fx; awk/plovex: 1 CPU %.1fx, unpinned %.1fx\n", p1 / d, a / p1, a / pu }'
        echo "  output sha256: ${expected:0:16}..., every timed output as expected"

        csv_pairs=$dir/pairs-$kind-$mb.csv
        echo "kind,mb,cpus,tool,median_seconds,mb_per_second" >"$csv_pairs"
        echo "  alternating pairs ($pair_runs after one), median (least-most) of the ratios; the floor writes $out_bytes bytes:"
        for cpus in 1 2 4 8 all; do
            if [ "$cpus" = 1 ]; then on=$pin; else on=$(on_cpus "$cpus") || continue; fi
            # Taken before they are read, so that a failed run ends the script.
            floor_pairs=$(pairs "$on $plovex $log $out" "$on $floor $out_bytes $out.other" "$out")
            cat_pairs=$(pairs "$on $plovex $log $out" "$on cat $log > $out.other" "$out")
            read -r p_floor s_floor r_floor lo_floor hi_floor <<<"$floor_pairs"
            read -r p_cat s_cat r_cat lo_cat hi_cat <<<"$cat_pairs"
            [ "$(sha256sum <"$out")" = "$expected" ] || { echo "run-bench: wrong output on $cpus CPUs" >&2; exit 1; }
            printf '  %3s CPUs: plovex/floor %.2fx (%.2f-%.2f), plovex/cat %.2fx (%.2f-%.2f); plovex %.3f s, floor %.3f s, cat %.3f s\n' \
                "$cpus" "$r_floor" "$lo_floor" "$hi_floor" "$r_cat" "$lo_cat" "$hi_cat" "$p_floor" "$s_floor" "$s_cat"
            for row in "plovex $p_floor" "floor $s_floor" "cat $s_cat"; do
                read -r tool seconds <<<"$row"
                awk -v k=$kind -v m=$mb -v c=$cpus -v t="$tool" -v s="$seconds" -v b="$bytes" \
                    'BEGIN { printf "%s,%s,%s,%s,%s,%.0f\n", k, m, c, t, s, b / s / 1e6 }' >>"$csv_pairs"
            done
        done
        rm -f "$out" "$out.other"
    done
done

echo
bash bench/compressed-bench.sh 300
