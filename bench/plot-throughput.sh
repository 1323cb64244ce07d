#!/usr/bin/env bash
# Draws the throughput of plovex, cat and the write floor against the CPUs
# they ran on, from the CSV of bench/run-bench.sh's pairs, into a PNG.
#
#   bash bench/plot-throughput.sh build/bench/pairs-short-300.csv bench/throughput.png
set -euo pipefail
csv=$1
png=$2
plot_name=plot-throughput
. "$(dirname "$0")/plot.sh"
rates_by_cpus "$csv" 3 4 6 plovex floor cat >"$data"
title=$(awk -F, 'NR > 1 { title = $1 " log, " $2 " MB" } END { print title }' "$csv")
gnuplot <<PLOT
$(plot_settings "$png")
set title "Converting a $title into a new file ($cpu_model, $all CPUs)"
plot "$data" using 1:2 with linespoints lw 2 title "plovex", \
     "$data" using 1:3 with linespoints lw 2 title "write floor (the output's bytes written, nothing read)", \
     "$data" using 1:4 with linespoints lw 2 title "cat"
PLOT
echo "plot-throughput: $png"
