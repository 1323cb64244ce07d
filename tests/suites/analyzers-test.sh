#!/usr/bin/env bash
# Feeds plovex's output to today's log analyzers (goaccess, webalizer,
# AWStats, analog, lnav) and checks, from each one's own report, that it
# read every record and found none bad: a time-ordered log with days of two
# digits, as every analyzer reads it; then the same log with days of one
# digit, and with its month as a number, converted with --strict, to
# webalizer and lnav, which reject a day of one digit and a month number.
# Exits 77 when an analyzer is missing.
#
#   bash tests/suites/analyzers-test.sh PLOVEX
set -uo pipefail
plovex=$(realpath "$1")
cd "$(dirname "$0")/../.."
awstats=/usr/lib/cgi-bin/awstats.pl
missing=()
for tool in goaccess webalizer analog lnav python3; do command -v $tool >/dev/null || missing+=("$tool"); done
[ -f $awstats ] || missing+=(awstats)
if [ ${#missing[@]} -gt 0 ]; then
    echo "missing: ${missing[*]} (bash scripts/setup-machine.sh ci, or apt-get install ${missing[*]})" >&2
    exit 77
fi
root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT
failed=0
check() { # name, what was found, what was expected
    if [ "$2" = "$3" ]; then echo "$1: $2"; else echo "FAIL: $1: $2, expected $3"; failed=1; fi
}

# Two records an hour, one from a host name and one from an address, over
# the days given of the month $month; the requests vary as a site's do.
month=Jan
make_log() {
    local day hour
    for day in "$@"; do
        for hour in 00 01 02 03 04 05 06 07 08 09 10 11 12 13 14 15 16 17 18 19 20 21 22 23; do
            printf 'Mon %s %s %s:15:07 1996 421 ppp-%s%s.example.net GET /docs/page-%s.html HTTP/1.0\r\n' \
                $month "$day" $hour "$day" $hour $hour
            printf 'Mon %s %s %s:45:59 1996 17 192.0.2.%s POST /cgi-bin/search.cgi?q=%s HTTP/1.1\r\n' \
                $month "$day" $hour $((10#$hour + 1)) "$day"
        done
    done
}
make_log $(seq 10 28) >"$root/two-digit.log"
make_log $(seq 1 9) >"$root/one-digit.log"
month=1 make_log $(seq 1 9) >"$root/month-number.log"
records=$(grep -c '' "$root/two-digit.log")
short_records=$(grep -c '' "$root/one-digit.log")
"$plovex" "$root/two-digit.log" "$root/two-digit.clf" >/dev/null || { echo "FAIL: plovex"; exit 1; }
# --strict: a day of one digit gets its 0, a month number its name.
"$plovex" --strict "$root/one-digit.log" "$root/one-digit-strict.clf" >/dev/null || { echo "FAIL: plovex --strict"; exit 1; }
"$plovex" --strict "$root/month-number.log" "$root/month-number-strict.clf" >/dev/null ||
    { echo "FAIL: plovex --strict"; exit 1; }

goaccess_counts() { # log: total, valid and failed requests
    goaccess "$1" --log-format=COMMON --no-ip-validation -o "$root/goaccess.json" >/dev/null 2>&1
    python3 -c 'import json, sys
general = json.load(open(sys.argv[1]))["general"]
print(general["total_requests"], general["valid_requests"], general["failed_requests"])' "$root/goaccess.json"
}
check "goaccess: total, valid and failed requests" "$(goaccess_counts "$root/two-digit.clf")" "$records $records 0"

webalizer_counts() { # log: webalizer's "N records (... bad) in T seconds"
    rm -rf "$root/webalizer" && mkdir "$root/webalizer"
    webalizer -c /dev/null -n example.org -o "$root/webalizer" "$1" 2>&1 | grep -o '^[0-9]* records[^)]*)\? in' | sed 's/ in$//'
}
check "webalizer" "$(webalizer_counts "$root/two-digit.clf")" "$records records"
check "webalizer, days of one digit, --strict" "$(webalizer_counts "$root/one-digit-strict.clf")" "$short_records records"
check "webalizer, month numbers, --strict" "$(webalizer_counts "$root/month-number-strict.clf")" "$short_records records"

rm -rf "$root/awstats" && mkdir "$root/awstats"
cat >"$root/awstats.plovex.conf" <<CONFIG
LogFile="$root/two-digit.clf"
LogType=W
LogFormat=4
SiteDomain="example.org"
HostAliases="example.org"
DirData="$root/awstats"
DNSLookup=0
CONFIG
awstats_report=$(perl $awstats -config=plovex -configdir="$root" -update 2>&1)
check "AWStats: parsed, dropped, corrupted, new qualified" \
    "$(awk '/^Parsed lines in file:/ { p = $NF } /dropped records/ { d = $2 } /corrupted records/ { c = $2 }
            /new qualified records/ { q = $2 } END { print p, d, c, q }' <<<"$awstats_report")" "$records 0 0 $records"

analog_counts() { # log: successful requests and corrupt lines
    analog -G +C'LOGFORMAT COMMON' +C"LOGFILE $1" +C"OUTFILE $root/analog.txt" +C'OUTPUT PLAIN' >/dev/null 2>&1
    awk '/^Successful requests:/ { s = $NF } /^Corrupt logfile lines:/ { c = $NF } END { print s, c + 0 }' "$root/analog.txt"
}
check "analog: successful requests, corrupt lines" "$(analog_counts "$root/two-digit.clf")" "$records 0"

lnav_records() { # log: the records lnav reads as an access log
    HOME=$root lnav -n -c ';SELECT count(*) AS records FROM access_log' "$1" 2>&1 | awk 'NR == 2 { print $1 }'
}
check "lnav: access log records" "$(lnav_records "$root/two-digit.clf")" "$records"
check "lnav, days of one digit, --strict" "$(lnav_records "$root/one-digit-strict.clf")" "$short_records"
check "lnav, month numbers, --strict" "$(lnav_records "$root/month-number-strict.clf")" "$short_records"
exit $failed
