#!/usr/bin/env bash
# Runs one end-to-end case: CASE/cmd (a bash script) in a new folder that
# holds a copy of CASE/in/, with plovex on the PATH (run on one CPU through
# taskset when the fourth argument is "one", and through $PLOVEX_EMULATOR
# when set), then compares:
#   CASE/console  the exact bytes on standard output
#   CASE/stderr   the exact bytes on standard error (none when absent)
#   CASE/status   the exit status of cmd
#   CASE/expect/  files that must be there with these exact bytes
#   CASE/in/      files not in expect/ must be left exactly as they were
#   CASE/absent   names, one a line, that must not exist afterwards
#   CASE/serial   (empty) the case times signals or counts threads: CTest
#                 runs it alone
#   CASE/large    (empty) the case converts gigabytes: CTest runs it once,
#                 alone, on every CPU with the SSE2 build, and never in a
#                 cross build
#   CASE/posix    why the case cannot mean the same on Windows (it needs
#                 /proc, mounts, ulimit or POSIX signals): the Windows
#                 build skips it with that note
#   CASE/windows  (empty) a case of Windows' own, run by the Windows build
#                 under wine only
# A cmd that cannot run here (it needs root, say) exits 77 after saying why
# on standard error; the case is then skipped.
set -u
usage() {
    echo "usage: run-case.sh CASE-FOLDER PLOVEX SOURCE-FOLDER [one]: $1" >&2
    exit 2
}
[ $# -ge 3 ] && [ $# -le 4 ] || usage "three or four arguments"
[ -f "$1/cmd" ] || usage "$1 holds no cmd"
[ -x "$2" ] || usage "$2 is not a program"
[ -d "$3" ] || usage "$3 is not a folder"
[ "${4:-one}" = one ] || usage "the fourth argument is one or nothing"
# The case runs in a folder of its own: the paths it is given are made whole.
case_dir=$(cd "$1" && pwd) plovex=$(cd "$(dirname "$2")" && pwd)/$(basename "$2") cpus=${4:-}
SOURCE_DIR=$(cd "$3" && pwd)
export SOURCE_DIR
# The one CPU is one of those this process may use, chosen by the case's
# name: the cases that ctest runs side by side do not all queue on CPU 0.
if [ "$cpus" = one ]; then
    allowed=()
    IFS=, read -ra ranges <<<"$(taskset -cp $$ | sed 's/.*: //')"
    for range in "${ranges[@]}"; do
        for ((cpu = ${range%-*}; cpu <= ${range#*-}; cpu++)); do allowed+=("$cpu"); done
    done
    hash=$(printf '%s' "${case_dir##*/}" | cksum | cut -d' ' -f1)
    cpus=${allowed[hash % ${#allowed[@]}]}
fi
root=$(mktemp -d) || exit 1
trap 'rm -rf "$root"' EXIT
mkdir "$root/run" "$root/bin"
# PLOVEX_EMULATOR, the command that runs a cross build's program (qemu-user),
# goes before it.
launcher=${cpus:+taskset -c $cpus }${PLOVEX_EMULATOR:-}
if [ -n "$launcher" ]; then
    printf '#!/bin/sh\nexec %s %s "$@"\n' "$launcher" "$plovex" >"$root/bin/plovex"
    chmod +x "$root/bin/plovex"
else
    ln -s "$plovex" "$root/bin/plovex"
fi
[ -d "$case_dir/in" ] && cp -a "$case_dir/in/." "$root/run/"

(cd "$root/run" && PATH="$root/bin:$PATH" exec bash "$case_dir/cmd") \
    >"$root/stdout" 2>"$root/stderr" </dev/null
status=$?
if [ "$status" = 77 ]; then
    echo "SKIPPED: $(cat "$root/stderr")"
    exit 77
fi

failed=0
fail() { echo "FAIL: $*"; failed=1; }
show() { echo "--- $1:"; od -c "$2" | head -20; }
# Where two files differ: the first differing lines as a unified diff for
# text (CRs shown as \r), the first differing byte for other bytes.
show_difference() { # expected, got
    if [ ! -f "$2" ]; then
        echo "--- none made"
    elif tr -d '\000' <"$1" | cmp -s - "$1" && tr -d '\000' <"$2" | cmp -s - "$2"; then
        diff -u --label expected --label got <(sed 's/\r/\\r/g' "$1") <(sed 's/\r/\\r/g' "$2") | head -n 40
    else
        cmp "$1" "$2" | head -n 1
    fi
}

cmp -s "$root/stdout" "$case_dir/console" || { fail "console differs"; show_difference "$case_dir/console" "$root/stdout"; }
if [ -f "$case_dir/stderr" ]; then
    cmp -s "$root/stderr" "$case_dir/stderr" || { fail "stderr differs"; show_difference "$case_dir/stderr" "$root/stderr"; }
elif [ -s "$root/stderr" ]; then
    fail "unexpected stderr"; show got "$root/stderr"
fi
[ "$status" = "$(cat "$case_dir/status")" ] || fail "status $status, expected $(cat "$case_dir/status")"
if [ -d "$case_dir/expect" ]; then
    for f in "$case_dir/expect"/*; do
        name=${f##*/}
        cmp -s "$root/run/$name" "$f" || { fail "$name differs"; show_difference "$f" "$root/run/$name"; }
    done
fi
if [ -d "$case_dir/in" ]; then
    for f in "$case_dir/in"/*; do
        name=${f##*/}
        [ -e "$case_dir/expect/$name" ] && continue
        cmp -s "$root/run/$name" "$f" || fail "$name was changed"
    done
fi
if [ -f "$case_dir/absent" ]; then
    while IFS= read -r name; do
        [ -e "$root/run/$name" ] && fail "$name exists"
    done <"$case_dir/absent"
fi
exit $failed
