# Sourced by the benchmarks, which set bench_name (for their messages) and
# pair_runs first: the wall seconds of one run, the median and range of
# numbers, the median of runs, the CPUs a run is held to, and alternating
# pairs of two commands.

# The wall seconds of one run of a shell command, which starts after its
# output file (the second argument) is removed and the last one written
# back.
seconds_of() {
    rm -f "$2"
    sync
    local start=$EPOCHREALTIME
    eval "$1" >/dev/null 2>&1 || { echo "$bench_name: failed: $1" >&2; exit 1; }
    local end=$EPOCHREALTIME
    awk -v s="$start" -v e="$end" 'BEGIN { printf "%.6f\n", e - s }'
}

# The median and the range of numbers, one a line.
spread() {
    sort -g | awk '{ v[NR] = $1 } END { printf "%.3f %.3f %.3f\n", v[int((NR + 1) / 2)], v[1], v[NR] }'
}

# The median wall seconds of pair_runs runs of a shell command (writing the
# second argument) after one not counted.
median_seconds() {
    local times=() i t
    for ((i = 0; i <= pair_runs; i++)); do
        t=$(seconds_of "$1" "$2") || exit 1
        [ $i -eq 0 ] || times+=("$t")
    done
    printf '%s\n' "${times[@]}" | spread | cut -d' ' -f1
}

# What runs a command on this machine's first N CPUs (taskset), nothing
# for "all"; fails when the machine has fewer.
on_cpus() {
    case $1 in
    all) echo "" ;;
    *) [ "$1" -le "$(nproc)" ] && echo "taskset -c 0-$(($1 - 1))" ;;
    esac
}

# pairs A B OUT: alternating runs of plovex (A, writing OUT) and another
# command (B, writing OUT.other), the first pair a warm-up; prints "A's
# median, B's median, the median, least and most of the ratios A/B".
pairs() {
    local a_times=() b_times=() ratios=() i a b
    for ((i = 0; i <= pair_runs; i++)); do
        a=$(seconds_of "$1" "$3") || exit 1
        b=$(seconds_of "$2" "$3.other") || exit 1
        [ $i -eq 0 ] && continue
        a_times+=("$a") b_times+=("$b")
        ratios+=("$(awk -v a="$a" -v b="$b" 'BEGIN { printf "%.4f\n", a / b }')")
    done
    echo "$(printf '%s\n' "${a_times[@]}" | spread | cut -d' ' -f1) $(printf '%s\n' "${b_times[@]}" | spread |
        cut -d' ' -f1) $(printf '%s\n' "${ratios[@]}" | spread)"
}
