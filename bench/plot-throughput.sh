#!/usr/bin/env bash
# Draws the throughput of plovex, cat and the write floor against the CPUs
# they ran on, from the CSV of bench/run-bench.sh's pairs, into a PNG.
#
#   bash bench/plot-throughput.sh build/bench/pairs-short-300.csv bench/throughput.png
set -euo pipefail
csv=$1
png=$2
command -v gnuplot >/dev/null || { echo "plot-throughput: gnuplot is missing (bash scripts/setup-machine.sh bench)" >&2; exit 1; }
all=$(nproc)
data=$(mktemp)
trap 'rm -f "$data"' EXIT
# One row a CPU count ("all" is this machine's count): plovex, floor, cat in MB/s.
awk -F, -v all="$all" 'NR > 1 {
        cpus = $3 == "all" ? all : $3
        if (!(cpus in seen)) { seen[cpus] = 1; order[++n] = cpus }
        rate[cpus, $4] = $6; title = $1 " log, " $2 " MB"
    }
    END {
        print "# " title
        for (i = 1; i <= n; i++) print order[i], rate[order[i], "plovex"], rate[order[i], "floor"], rate[order[i], "cat"]
    }' "$csv" >"$data"
title=$(head -n 1 "$data" | sed 's/^# //')
gnuplot <<PLOT
set terminal pngcairo size 800,500 font ",11"
set output "$png"
set title "Converting a $title into a new file ($(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ *//'), $all CPUs)"
set xlabel "CPUs (taskset)"
set ylabel "MB of log per second"
set logscale x 2
set xtics (1, 2, 4, 8, $all)
set yrange [0:*]
set key below
set grid
plot "$data" using 1:2 with linespoints lw 2 title "plovex", \
     "$data" using 1:3 with linespoints lw 2 title "write floor (the output's bytes written, nothing read)", \
     "$data" using 1:4 with linespoints lw 2 title "cat"
PLOT
echo "plot-throughput: $png"
