#!/usr/bin/env bash
# Draws the gzip member's decoding on every core against the CPUs, from the
# CSV of bench/gzip-cores-bench.sh, into a PNG: plovex into plain text
# against igzip, pigz and gzip into /dev/null.
#
#   bash bench/plot-gzip-cores.sh build/bench/gzip-cores-300.csv bench/gzip-cores.png
set -euo pipefail
csv=$1
png=$2
command -v gnuplot >/dev/null || { echo "plot-gzip-cores: gnuplot is missing (bash scripts/setup-machine.sh bench)" >&2; exit 1; }
all=$(nproc)
data=$(mktemp)
trap 'rm -f "$data"' EXIT
# One row a CPU count ("all" is this machine's count): plovex, igzip, pigz, gzip in MB/s.
awk -F, -v all="$all" 'NR > 1 {
        cpus = $1 == "all" ? all : $1
        if (!(cpus in seen)) { seen[cpus] = 1; order[++n] = cpus }
        rate[cpus, $2] = $4
    }
    END { for (i = 1; i <= n; i++) print order[i], rate[order[i], "plovex"], rate[order[i], "igzip"], rate[order[i], "pigz"], rate[order[i], "gzip"] }' \
    "$csv" >"$data"
gnuplot <<PLOT
set terminal pngcairo size 800,500 font ",11"
set output "$png"
set title "One gzip -6 member of a 300 MB log ($(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ *//'), $all CPUs)"
set xlabel "CPUs (taskset)"
set ylabel "MB of log per second"
set logscale x 2
set xtics (1, 2, 4, 8, $all)
set yrange [0:*]
set key below
set grid
plot "$data" using 1:2 with linespoints lw 2 title "plovex x.log.gz x.clf", \
     "$data" using 1:3 with linespoints lw 2 title "igzip -dc > /dev/null", \
     "$data" using 1:4 with linespoints lw 2 title "pigz -dc > /dev/null", \
     "$data" using 1:5 with linespoints lw 2 title "gzip -dc > /dev/null"
PLOT
echo "plot-gzip-cores: $png"
