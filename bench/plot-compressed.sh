#!/usr/bin/env bash
# Draws plovex's throughput on plain, .gz and .zst jobs against the CPUs it
# ran on, from the CSV of bench/compressed-bench.sh, into a PNG.
#
#   bash bench/plot-compressed.sh build/bench/compressed-300.csv bench/compressed.png
set -euo pipefail
csv=$1
png=$2
command -v gnuplot >/dev/null || { echo "plot-compressed: gnuplot is missing (bash scripts/setup-machine.sh bench)" >&2; exit 1; }
all=$(nproc)
data=$(mktemp)
trap 'rm -f "$data"' EXIT
# One row a CPU count ("all" is this machine's count): plain, gz, zst in MB/s.
awk -F, -v all="$all" 'NR > 1 {
        cpus = $2 == "all" ? all : $2
        if (!(cpus in seen)) { seen[cpus] = 1; order[++n] = cpus }
        rate[cpus, $1] = $4
    }
    END { for (i = 1; i <= n; i++) print order[i], rate[order[i], "plain"], rate[order[i], "gz"], rate[order[i], "zst"] }' \
    "$csv" >"$data"
gnuplot <<PLOT
set terminal pngcairo size 800,500 font ",11"
set output "$png"
set title "plovex on a 300 MB log of short lines ($(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ *//'), $all CPUs)"
set xlabel "CPUs (taskset)"
set ylabel "MB of log per second"
set logscale x 2
set xtics (1, 2, 4, 8, $all)
set yrange [0:*]
set key below
set grid
plot "$data" using 1:2 with linespoints lw 2 title "x.log into x.clf", \
     "$data" using 1:3 with linespoints lw 2 title "x.log.gz into x.clf.gz", \
     "$data" using 1:4 with linespoints lw 2 title "x.log.zst into x.clf.zst"
PLOT
echo "plot-compressed: $png"
