#!/usr/bin/env bash
# plovex with GNU parallel across three hosts (scripts/cluster.sh makes them):
# every output must be the bytes of converting the whole file on the client,
# and the joblog must show every host used and every job's status 0. Needs
# root and namespaces: exits 77 with a note where it cannot run.
#
#   bash tests/suites/cluster-test.sh BUILD_DIR     (with plovex_*.deb in it: cpack -G DEB)
set -uo pipefail
. "$(dirname "$0")/../../scripts/cluster.sh" "$1"

failed=0
pass() { echo "ok: $*"; }
fail() { echo "FAIL: $*"; failed=1; }
same() { # file, expected, what
    if cmp -s "$1" "$2"; then pass "$3"; else fail "$3: $1 differs from converting on the client"; fi
}
same_dozen() { # folder, what: each access$i.clf there as converted on the client
    local i wrong=""
    for i in $(seq 12); do cmp -s "$1/access$i.clf" "$run/access$i.expected" || wrong="$wrong access$i.clf"; done
    if [ -z "$wrong" ]; then pass "$2: the 12 outputs"; else fail "$2: these differ from converting on the client:$wrong"; fi
}
joblog_clean() { # joblog, what: every host used, every job's status 0
    local used
    used=$(awk -F '\t' 'NR > 1 { print $2 }' "$1" | sort -u | tr '\n' ' ')
    if [ "$used" = "$(for n in "${hosts[@]}"; do printf '%s ' "$(address $n)"; done)" ] &&
        awk -F '\t' 'NR > 1 && $7 != 0 { bad = 1 } END { exit bad }' "$1"; then
        pass "$2: the joblog shows every host used, every job's status 0"
    else
        fail "$2: joblog"; cat "$1"
    fi
}

# No plovex on the client: a job that falls back to it fails.
if on_client sh -c 'command -v plovex' >/dev/null; then fail "the client has a plovex"; fi
if cluster_parallel --nonall 'command -v plovex' | grep -qvx /usr/local/bin/plovex; then
    fail "a host has no plovex of its own"
fi

# One big log, cut into blocks at line ends.
"$generate" 40000000 7 >"$run/client/big.log"
"$plovex" "$run/client/big.log" "$run/big.expected" >/dev/null
cluster_parallel --pipe --block 4M -k --joblog "$run/pipe.joblog" 'plovex /dev/stdin /dev/stdout' \
    <"$run/client/big.log" >"$run/client/pipe.clf" 2>/dev/null
same "$run/client/pipe.clf" "$run/big.expected" "--pipe --block 4M -k across the hosts"
joblog_clean "$run/pipe.joblog" "--pipe"
cluster_parallel --pipepart -a big.log --block 4M -k 'plovex /dev/stdin /dev/stdout' \
    >"$run/client/pipepart.clf" 2>/dev/null
same "$run/client/pipepart.clf" "$run/big.expected" "--pipepart -a across the hosts"

# A dozen logs sent to the hosts' work folders and their outputs brought back.
mkdir "$run/client/logs"
for i in $(seq 12); do
    "$generate" $((i * 150000)) $i >"$run/client/logs/access$i.log"
    "$plovex" "$run/client/logs/access$i.log" "$run/access$i.expected" >/dev/null
done
(cd "$run/client/logs" && sha256sum access*.log >"$run/logs.sha256")
cluster_parallel --wd plovex-work --trc {.}.clf --joblog "$run/trc.joblog" plovex {} {.}.clf \
    ::: $(cd "$run/client/logs" && ls access*.log | sed 's|^|logs/|') >/dev/null 2>&1
same_dozen "$run/client/logs" "--trc"
(cd "$run/client/logs" && sha256sum --quiet -c "$run/logs.sha256") && pass "--trc: the inputs are unchanged"
joblog_clean "$run/trc.joblog" "--trc"
if awk -F '\t' 'NR > 1 && ($5 == 0 || $6 == 0) { bad = 1 } END { exit bad }' "$run/trc.joblog"; then
    pass "--trc: every log was sent and every output brought back (the joblog's bytes)"
else
    fail "--trc: a job sent or received nothing"
fi
left=$(find "$run"/host*/home -path '*plovex-work/*' | wc -l)
[ "$left" = 0 ] && pass "--trc: the hosts' work folders are empty" || fail "--trc: $left files left on the hosts"

# The same logs on storage that every host sees, by absolute path.
mkdir "$run/shared"
cp "$run"/client/logs/access*.log "$run/shared/"
cluster_parallel --joblog "$run/shared.joblog" plovex {} {.}.clf ::: "$run"/shared/access*.log >/dev/null 2>&1
same_dozen "$run/shared" "shared storage"
joblog_clean "$run/shared.joblog" "shared storage"

# Why every output must be looked for: a job that writes none still ends
# with status 0, and so does parallel, though the file cannot be returned.
rm "$run/client/logs/access1.clf"
cluster_parallel --trc {.}.clf 'true {}' ::: logs/access1.log >/dev/null 2>&1
status=$?
[ $status = 0 ] && [ ! -e "$run/client/logs/access1.clf" ] && pass "--trc, an output never written: status 0 all the same (so check every output)" ||
    fail "--trc, an output never written: status $status (the README's advice no longer holds)"

# Never --trc on shared storage: its clean-up on the host removes the very
# files, the originals, and the run still ends with status 0.
mkdir "$run/shared-trc"
cp "$run/client/logs/access1.log" "$run/client/logs/access2.log" "$run/shared-trc/"
cluster_parallel --trc {.}.clf plovex {} {.}.clf ::: "$run"/shared-trc/access*.log >/dev/null 2>&1
status=$?
left=$(find "$run/shared-trc" -type f 2>/dev/null | wc -l)
[ $status = 0 ] && [ "$left" = 0 ] && pass "--trc on shared storage: status 0, and the logs and their outputs deleted" ||
    fail "--trc on shared storage: status $status, $left files left (the README's warning no longer holds)"

# Logs that sit on each host's own disk (its home here), converted where
# they are by one command on every host, with the README's line.
for n in "${hosts[@]}"; do
    mkdir "$run/host$n/home/old-logs"
    cp "$run/client/logs/access$n.log" "$run/host$n/home/old-logs/ACCESS.LOG"
    cp "$run/client/logs/access$((n + 3)).log" "$run/host$n/home/old-logs/error.log"
done
cluster_parallel --nonall --tag \
    'find old-logs -iname "*.log" -print0 | xargs -0 -n 1 sh -c '\''plovex "$1" "${1%.*}.clf"'\'' sh' >"$run/nonall.txt" 2>&1
status=$?
wrong=""
for n in "${hosts[@]}"; do
    cmp -s "$run/host$n/home/old-logs/ACCESS.clf" "$run/access$n.expected" || wrong="$wrong host$n/ACCESS.clf"
    cmp -s "$run/host$n/home/old-logs/error.clf" "$run/access$((n + 3)).expected" || wrong="$wrong host$n/error.clf"
done
[ $status = 0 ] && [ -z "$wrong" ] && pass "--nonall: each host converted its own logs in place" ||
    { fail "--nonall: status $status, wrong:$wrong"; cat "$run/nonall.txt"; }
[ "$(grep -c 'logfile lines processed' "$run/nonall.txt")" = 6 ] && pass "--nonall: six summaries, tagged by host"

# The binary carried by --basefile to hosts that lack it, and taken away.
rm -f "$run"/shared/access*.clf
cp "$run/host1/deb/usr/bin/plovex" "$run/client/plovex-carried"
cluster_parallel --basefile plovex-carried --cleanup --joblog "$run/basefile.joblog" \
    ./plovex-carried {} {.}.clf ::: "$run"/shared/access*.log >/dev/null 2>&1
same_dozen "$run/shared" "--basefile"
joblog_clean "$run/basefile.joblog" "--basefile"
carried=$(find "$run"/host*/home -name plovex-carried | wc -l)
[ "$carried" = 0 ] && pass "--basefile: the carried binary is gone from the hosts" || fail "--basefile: $carried left"

# A host that dies in the middle of a --pipe run: the input comes through a
# FIFO, and host 2 is stopped once it has finished a job, before the rest
# of the input is sent.
fault_run() { # joblog, then parallel's options
    local joblog=$1 writer status
    shift
    rm -f "$run/client/input.fifo" && mkfifo "$run/client/input.fifo"
    { head -c 12000000 "$run/client/big.log"; cat "$run/client/wait.fifo" >/dev/null; tail -c +12000001 "$run/client/big.log"; } \
        >"$run/client/input.fifo" &
    writer=$!
    cluster_parallel --pipe --block 1M -k --joblog "$joblog" "$@" 'plovex /dev/stdin /dev/stdout' \
        <"$run/client/input.fifo" >"$run/client/fault.clf" 2>/dev/null &
    local job=$!
    for _ in $(seq 500); do
        grep -q "	$(address 2)	" "$joblog" 2>/dev/null && break
        sleep 0.02
    done
    stop_host 2
    echo >"$run/client/wait.fifo"
    wait $job
    status=$?
    wait $writer
    return $status
}
mkfifo "$run/client/wait.fifo"
fault_run "$run/fault.joblog"
status=$?
[ $status != 0 ] && pass "a host that dies, no --retries: status $status" || fail "a host that dies, no --retries: status 0"
start_host 2
fault_run "$run/retries.joblog" --retries 2
status=$?
[ $status = 0 ] && pass "a host that dies, --retries 2: status 0" || fail "a host that dies, --retries 2: status $status"
same "$run/client/fault.clf" "$run/big.expected" "a host that dies, --retries 2: the whole output"
exit $failed
