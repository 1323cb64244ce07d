# Sourced by the plots, which set plot_name (for their messages) first:
# gnuplot checked for, a scratch file for the table of rates ($data), the
# CSV of a benchmark made that table, and the settings every plot of MB of
# log per second against the CPUs takes.
command -v gnuplot >/dev/null || { echo "$plot_name: gnuplot is missing (bash scripts/setup-machine.sh bench)" >&2; exit 1; }
all=$(nproc)
cpu_model=$(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ *//')
data=$(mktemp)
trap 'rm -f "$data"' EXIT

# rates_by_cpus CSV CPUS SERIES RATE NAME...: one row a CPU count, in the
# CSV's order ("all" is this machine's count), then the rate of each
# series named, in that order; CPUS, SERIES and RATE are the CSV's
# columns, counted from 1.
rates_by_cpus() {
    local csv=$1 cpus=$2 series=$3 rate=$4
    shift 4
    awk -F, -v all="$all" -v c="$cpus" -v s="$series" -v r="$rate" -v names="$*" 'NR > 1 {
            cpus = $c == "all" ? all : $c
            if (!(cpus in seen)) { seen[cpus] = 1; order[++n] = cpus }
            rate[cpus, $s] = $r
        }
        END {
            count = split(names, name, " ")
            for (i = 1; i <= n; i++) {
                row = order[i]
                for (j = 1; j <= count; j++) row = row " " rate[order[i], name[j]]
                print row
            }
        }' "$csv"
}

# The settings of a plot into the PNG named, before its title and lines.
plot_settings() {
    cat <<SETTINGS
set terminal pngcairo size 800,500 font ",11"
set output "$1"
set xlabel "CPUs (taskset)"
set ylabel "MB of log per second"
set logscale x 2
set xtics (1, 2, 4, 8, $all)
set yrange [0:*]
set key below
set grid
SETTINGS
}
