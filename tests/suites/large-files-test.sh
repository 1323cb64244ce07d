#!/usr/bin/env bash
# Files past 4 GiB, for a 32-bit build above all: each result is compared
# with a reference build's (this machine's own). Sparse files keep the disk
# cost small where the content allows it:
# - an input past 4 GiB: a hole (NUL bytes, records of empty fields) and
#   then log lines, converted on threads and through a pipe;
# - an existing output past 4 GiB, replaced;
# - an output past 4 GiB through a descriptor standing there (>> onto a
#   sparse file), cut at its end;
# - an output written past 4 GiB (past 2 GiB where the disk has less than
#   12 GiB free, none below 6 GiB), from a generated log through a pipe.
#
#   bash tests/suites/large-files-test.sh '[EMULATOR...] PLOVEX' REFERENCE_BUILD
set -uo pipefail
read -r -a plovex <<<"$1"
plovex[-1]=$(realpath "${plovex[-1]}")  # the program, after its emulator
reference_build=$(realpath "$2")
reference=$reference_build/plovex
generate=$reference_build/generate-log
source_dir=$(cd "$(dirname "$0")/../.." && pwd)
work=$(mktemp -d -p "$reference_build" large-files.XXXXXX) || exit 1
trap 'rm -rf "$work"' EXIT
cd "$work" || exit 1
failed=0
check() { # name, what was found, what was expected
    if [ "$2" = "$3" ]; then echo "$1: as expected"; else echo "FAIL: $1: $2, expected $3"; failed=1; fi
}
summary_of() { tr -d '\r' <"$1" | tail -n 1; }
line='Mon Jan 15 10:20:30 1996 421 client7 GET /index.html HTTP/1.0'
four_gib=$((4 << 30))

# An input past 4 GiB: its records, on threads (a regular file) and
# through a pipe, as the reference converts them.
truncate -s $((four_gib + (300 << 20))) hole.log
printf '%s\r\n%s\r\n%s' "$line" "$line" "$line" >>hole.log
expected=$("$reference" hole.log /dev/stdout 2>/dev/null | sha256sum)
"${plovex[@]}" hole.log hole.clf >console
status=$?
check "an input of $(stat -c %s hole.log) bytes: status" $status 0
check "an input past 4 GiB: the output" "$(sha256sum <hole.clf)" "$expected"
check "an input past 4 GiB: the summary" "$(summary_of console)" \
    "$("$reference" hole.log /dev/null | tr -d '\r' | tail -n 1)"
rm -f hole.clf

# An existing output past 4 GiB is replaced by the conversion.
sample=$source_dir/examples/sample.log
"$reference" "$sample" sample.clf >/dev/null
truncate -s $((four_gib + (100 << 20))) old.clf
"${plovex[@]}" "$sample" old.clf >/dev/null
status=$?
check "an existing output past 4 GiB replaced: status" $status 0
check "an existing output past 4 GiB replaced: the output" "$(sha256sum <old.clf)" "$(sha256sum <sample.clf)"

# Appended through standard output to a file past 4 GiB: written and cut
# there.
truncate -s $((four_gib + (200 << 20))) appended.clf
"${plovex[@]}" "$sample" /dev/stdout >>appended.clf 2>/dev/null
status=$?
check "appended past 4 GiB: status" $status 0
check "appended past 4 GiB: the size" "$(stat -c %s appended.clf)" $((four_gib + (200 << 20) + $(stat -c %s sample.clf)))
check "appended past 4 GiB: the lines" "$(tail -c "$(stat -c %s sample.clf)" appended.clf | sha256sum)" "$(sha256sum <sample.clf)"
rm -f old.clf appended.clf hole.log

# An output written past 4 GiB (or 2 GiB): a generated log through a pipe,
# the reference reading the same bytes from a FIFO.
free=$(df --output=avail -B1 . | tail -n 1)
if [ "$free" -ge $((12 << 30)) ]; then
    past=4 bytes=4200000000
elif [ "$free" -ge $((6 << 30)) ]; then
    past=2 bytes=2100000000
else
    echo "an output past 2 GiB: not written, $((free >> 20)) MiB free on the disk"
    exit $failed
fi
mkfifo copy.fifo
("$reference" copy.fifo /dev/stdout 2>/dev/null | sha256sum >reference.sum) &
reference_pid=$!
"$generate" $bytes 1996 | tee copy.fifo | "${plovex[@]}" /dev/stdin big.clf >console
status=$?
wait $reference_pid
size=$(stat -c %s big.clf 2>/dev/null || echo 0)
check "an output of $size bytes: status" $status 0
check "an output past $past GiB: its size" $((size > (past << 30))) 1
check "an output past $past GiB: the output" "$(sha256sum <big.clf)" "$(cat reference.sum)"
exit $failed
