#!/usr/bin/env bash
# Draws the gzip member's decoding on every core against the CPUs, from the
# CSV of bench/gzip-cores-bench.sh, into a PNG: plovex into plain text
# against igzip, pigz and gzip into /dev/null.
#
#   bash bench/plot-gzip-cores.sh build/bench/gzip-cores-300.csv bench/gzip-cores.png
set -euo pipefail
csv=$1
png=$2
plot_name=plot-gzip-cores
. "$(dirname "$0")/plot.sh"
rates_by_cpus "$csv" 1 2 4 plovex igzip pigz gzip >"$data"
gnuplot <<PLOT
$(plot_settings "$png")
set title "One gzip -6 member of a 300 MB log ($cpu_model, $all CPUs)"
plot "$data" using 1:2 with linespoints lw 2 title "plovex x.log.gz x.clf", \
     "$data" using 1:3 with linespoints lw 2 title "igzip -dc > /dev/null", \
     "$data" using 1:4 with linespoints lw 2 title "pigz -dc > /dev/null", \
     "$data" using 1:5 with linespoints lw 2 title "gzip -dc > /dev/null"
PLOT
echo "plot-gzip-cores: $png"
