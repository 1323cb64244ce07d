#!/usr/bin/env bash
# Feeds plovex's output to today's log analyzers (goaccess, webalizer,
# AWStats, analog, lnav) and checks, from each one's own report, that it
# read every record and found none bad: a time-ordered log with days of two
# digits, as every analyzer reads it; then the same log with days of one
# digit, and with its month as a number, converted with --strict, to
# webalizer and lnav, which reject a day of one digit and a month number;
# then a hostile log, converted with --strict, to all five: one-digit days,
# month numbers and names in any case, quotes and backslashes in targets,
# long targets and HTTP/0.9 requests (no protocol, nine tokens), of which
# no analyzer may reject a record of ten tokens; then a year's tar stored
# out of time order, converted with --time-order, to webalizer and AWStats,
# which drop the records that go back in time.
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

# Three records a day of January, in time order, the month written five
# ways and the target eight; every eighth a request of HTTP/0.9.
make_hostile_log() {
    local day hour record=0 months=(Jan 1 01 JAN jan) target protocol
    for day in $(seq 1 28); do
        for hour in 03 11 19; do
            protocol=" HTTP/1.0"
            case $((record % 8)) in
            0) target='/q?x="quote"' ;;
            1) target='/dir\file.html' ;;
            2) target=/$(printf 'a%.0s' $(seq 1400)) ;;
            3) target='/say?w=\"both\"' ;;
            5) target=/docs/page-$record.html protocol= ;;
            *) target=/docs/page-$record.html ;;
            esac
            printf 'Mon %s %s %s:%02d:07 1996 17 ppp-%s.example.net GET %s%s\r\n' \
                "${months[record % 5]}" $day $hour $((record % 60)) $record "$target" "$protocol"
            record=$((record + 1))
        done
    done
}
make_hostile_log >"$root/hostile.log"
hostile_records=$(grep -c '' "$root/hostile.log")
ten_token_records=$(grep -c ' HTTP/1.0.$' "$root/hostile.log")
"$plovex" --strict "$root/hostile.log" "$root/hostile.clf" >/dev/null || { echo "FAIL: plovex --strict, hostile"; exit 1; }

# A year, one log a month, archived in the order a folder on disk lists
# them: --time-order gives it in time order, as webalizer and AWStats need.
mkdir "$root/1996"
for month in Jan Feb Mar Apr May Jun Jul Aug Sep Oct Nov Dec; do make_log 10 11 >"$root/1996/$month.log"; done
tar cf "$root/year.tar" -C "$root" 1996/May.log 1996/Jul.log 1996/Mar.log 1996/Dec.log 1996/Jun.log 1996/Feb.log \
    1996/Aug.log 1996/Sep.log 1996/Jan.log 1996/Apr.log 1996/Nov.log 1996/Oct.log
year_records=$(cat "$root"/1996/*.log | grep -c '')
"$plovex" --time-order "$root/year.tar" "$root/year.clf" >/dev/null || { echo "FAIL: plovex --time-order"; exit 1; }

goaccess_counts() { # log: total, valid and failed requests
    goaccess "$1" --log-format=COMMON --no-ip-validation -o "$root/goaccess.json" >/dev/null 2>&1
    python3 -c 'import json, sys
general = json.load(open(sys.argv[1]))["general"]
print(general["total_requests"], general["valid_requests"], general["failed_requests"])' "$root/goaccess.json"
}
check "goaccess: total, valid and failed requests" "$(goaccess_counts "$root/two-digit.clf")" "$records $records 0"
check "goaccess, the hostile log, --strict" "$(goaccess_counts "$root/hostile.clf")" \
    "$hostile_records $hostile_records 0"

webalizer_counts() { # log: webalizer's "N records (... bad) in T seconds"
    rm -rf "$root/webalizer" && mkdir "$root/webalizer"
    webalizer -c /dev/null -n example.org -o "$root/webalizer" "$1" 2>&1 | grep -o '^[0-9]* records[^)]*)\? in' | sed 's/ in$//'
}
check "webalizer" "$(webalizer_counts "$root/two-digit.clf")" "$records records"
check "webalizer, days of one digit, --strict" "$(webalizer_counts "$root/one-digit-strict.clf")" "$short_records records"
check "webalizer, month numbers, --strict" "$(webalizer_counts "$root/month-number-strict.clf")" "$short_records records"
check "webalizer, the hostile log, --strict" "$(webalizer_counts "$root/hostile.clf")" "$hostile_records records"
check "webalizer, a year's tar, --time-order" "$(webalizer_counts "$root/year.clf")" "$year_records records"

awstats_counts() { # log: parsed, dropped, corrupted, new qualified
    rm -rf "$root/awstats" && mkdir "$root/awstats"
    cat >"$root/awstats.plovex.conf" <<CONFIG
LogFile="$1"
LogType=W
LogFormat=4
SiteDomain="example.org"
HostAliases="example.org"
DirData="$root/awstats"
DNSLookup=0
CONFIG
    perl $awstats -config=plovex -configdir="$root" -update 2>&1 |
        awk '/^Parsed lines in file:/ { p = $NF } /dropped records/ { d = $2 } /corrupted records/ { c = $2 }
             /new qualified records/ { q = $2 } END { print p, d, c, q }'
}
check "AWStats: parsed, dropped, corrupted, new qualified" "$(awstats_counts "$root/two-digit.clf")" "$records 0 0 $records"
# AWStats's LogFormat=4 takes a request of three words only: an HTTP/0.9
# request is corrupted for it, as Apache's own "GET /x" is.
check "AWStats, the hostile log, --strict" "$(awstats_counts "$root/hostile.clf")" \
    "$hostile_records 0 $((hostile_records - ten_token_records)) $ten_token_records"
check "AWStats, a year's tar, --time-order" "$(awstats_counts "$root/year.clf")" "$year_records 0 0 $year_records"

analog_counts() { # log: successful requests and corrupt lines
    analog -G +C'LOGFORMAT COMMON' +C"LOGFILE $1" +C"OUTFILE $root/analog.txt" +C'OUTPUT PLAIN' >/dev/null 2>&1
    awk '/^Successful requests:/ { s = $NF } /^Corrupt logfile lines:/ { c = $NF } END { print s, c + 0 }' "$root/analog.txt"
}
check "analog: successful requests, corrupt lines" "$(analog_counts "$root/two-digit.clf")" "$records 0"
check "analog, the hostile log, --strict" "$(analog_counts "$root/hostile.clf")" "$hostile_records 0"

lnav_records() { # log: the records lnav reads as an access log
    HOME=$root lnav -n -c ';SELECT count(*) AS records FROM access_log' "$1" 2>&1 | awk 'NR == 2 { print $1 }'
}
check "lnav: access log records" "$(lnav_records "$root/two-digit.clf")" "$records"
check "lnav, days of one digit, --strict" "$(lnav_records "$root/one-digit-strict.clf")" "$short_records"
check "lnav, month numbers, --strict" "$(lnav_records "$root/month-number-strict.clf")" "$short_records"
check "lnav, the hostile log, --strict" "$(lnav_records "$root/hostile.clf")" "$hostile_records"
exit $failed
