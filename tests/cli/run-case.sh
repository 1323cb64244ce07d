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
case_dir=$1 plovex=$2 cpus=${4:-}
export SOURCE_DIR=$3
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

cmp -s "$root/stdout" "$case_dir/console" || { fail "console differs"; show got "$root/stdout"; show expected "$case_dir/console"; }
if [ -f "$case_dir/stderr" ]; then
    cmp -s "$root/stderr" "$case_dir/stderr" || { fail "stderr differs"; show got "$root/stderr"; }
elif [ -s "$root/stderr" ]; then
    fail "unexpected stderr"; show got "$root/stderr"
fi
[ "$status" = "$(cat "$case_dir/status")" ] || fail "status $status, expected $(cat "$case_dir/status")"
if [ -d "$case_dir/expect" ]; then
    for f in "$case_dir/expect"/*; do
        name=${f##*/}
        cmp -s "$root/run/$name" "$f" || { fail "$name differs"; [ -f "$root/run/$name" ] && show got "$root/run/$name"; }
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
