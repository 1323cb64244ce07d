#!/usr/bin/env bash
# Draws plovex's throughput on plain, .gz and .zst jobs against the CPUs it
# ran on, from the CSV of bench/compressed-bench.sh, into a PNG.
#
#   bash bench/plot-compressed.sh build/bench/compressed-300.csv bench/compressed.png
set -euo pipefail
csv=$1
png=$2
plot_name=plot-compressed
. "$(dirname "$0")/plot.sh"
rates_by_cpus "$csv" 2 1 4 plain gz zst >"$data"
gnuplot <<PLOT
$(plot_settings "$png")
set title "plovex on a 300 MB log of short lines ($cpu_model, $all CPUs)"
plot "$data" using 1:2 with linespoints lw 2 title "x.log into x.clf", \
     "$data" using 1:3 with linespoints lw 2 title "x.log.gz into x.clf.gz", \
     "$data" using 1:4 with linespoints lw 2 title "x.log.zst into x.clf.zst"
PLOT
echo "plot-compressed: $png"
