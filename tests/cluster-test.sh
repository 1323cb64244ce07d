#!/usr/bin/env bash
# plovex with GNU parallel across three hosts, as real as one machine
# allows: each host a network namespace with its own address, joined by a
# bridge in a client namespace of the test's own, with an OpenSSH server
# (keys made here, no passwords, no PAM), its own home as work folder and
# plovex from the project's .deb in /usr/local/bin, both bind-mounted in the
# host's own mount namespace, so that no other host and not the client see
# them. Every output must be the bytes of converting the whole file on the
# client. Needs root and namespaces: exits 77 with a note where it cannot
# run. Everything it made is gone when it ends, however it ends.
#
#   bash tests/cluster-test.sh BUILD_DIR     (with plovex_*.deb in it: cpack -G DEB)
set -uo pipefail
build=$(realpath "$1")
plovex=$build/plovex
generate=$build/generate-log
deb=$(ls "$build"/plovex_*.deb 2>/dev/null | head -n 1)
skip() { echo "$*" >&2; exit 77; }
[ "$(id -u)" = 0 ] || skip "root is needed for network and mount namespaces"
for tool in ip unshare parallel ssh ssh-keygen /usr/sbin/sshd rsync perl; do
    command -v $tool >/dev/null || skip "$tool is missing (bash scripts/setup-machine.sh ci)"
done
[ -n "$deb" ] || { echo "FAIL: no plovex_*.deb in $build (cpack -G DEB)"; exit 1; }
# The client's commands run with this PATH: if plovex were in it, a job run
# on the client instead of a host could pass unseen.
client_path=/usr/bin:/bin
if PATH=$client_path command -v plovex >/dev/null; then
    echo "FAIL: plovex is installed in $client_path; the client must not have it"
    exit 1
fi

# Names and addresses of this run only, so that two runs cannot meet.
tag=pvx$$
net=10.$(($$ >> 8 & 255)).$(($$ & 255))
client=$tag-client
hosts=(1 2 3)
run=$(mktemp -d)
chmod 755 "$run"
teardown() {
    local ns
    for ns in "${hosts[@]/#/$tag-host}" $client; do
        ip netns pids $ns 2>/dev/null | xargs -r kill -9 2>/dev/null
    done
    for ns in "${hosts[@]/#/$tag-host}" $client; do
        for _ in $(seq 50); do [ -z "$(ip netns pids $ns 2>/dev/null)" ] && break; sleep 0.02; done
        ip netns del $ns 2>/dev/null
    done
    rm -rf "$run"
}
trap teardown EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

ip netns add $client 2>/dev/null || skip "network namespaces cannot be made here"
ip netns exec $client unshare --mount --propagation private true 2>/dev/null ||
    skip "mount namespaces cannot be made here"
ip -n $client link set lo up
ip -n $client link add bridge type bridge
ip -n $client addr add $net.1/24 dev bridge
ip -n $client link set bridge up

ssh-keygen -q -t ed25519 -N '' -C client -f "$run/client-key"
cp "$run/client-key.pub" "$run/authorized_keys"
cat >"$run/ssh_config" <<CONFIG
Host *
    User root
    IdentityFile $run/client-key
    IdentitiesOnly yes
    UserKnownHostsFile $run/known_hosts
    StrictHostKeyChecking yes
    BatchMode yes
    ConnectTimeout 5
    LogLevel ERROR
CONFIG
mkdir "$run/client"
address() { echo $net.$(($1 + 1)); }

for n in "${hosts[@]}"; do
    ns=$tag-host$n
    dir=$run/host$n
    mkdir -p "$dir/home" "$dir/deb"
    dpkg-deb -x "$deb" "$dir/deb"
    ip netns add $ns
    ip -n $client link add port$n type veth peer name eth0 netns $ns
    ip -n $client link set port$n master bridge up
    ip -n $ns link set lo up
    ip -n $ns addr add $(address $n)/24 dev eth0
    ip -n $ns link set eth0 up
    ssh-keygen -q -t ed25519 -N '' -C host$n -f "$dir/host-key"
    echo "$(address $n) $(cut -d ' ' -f 1,2 "$dir/host-key.pub")" >>"$run/known_hosts"
    cat >"$dir/sshd_config" <<CONFIG
ListenAddress $(address $n)
HostKey $dir/host-key
AuthorizedKeysFile $run/authorized_keys
PubkeyAuthentication yes
PasswordAuthentication no
KbdInteractiveAuthentication no
UsePAM no
PermitRootLogin prohibit-password
StrictModes no
PidFile none
CONFIG
done

# The host's server in the foreground (its pid is the one started here), in
# a mount namespace of its own: its home, its plovex and the server's run
# folder are seen there only.
start_host() { # n
    local dir=$run/host$1
    # Started from a subshell, so that this shell does not report its death.
    (
        ip netns exec $tag-host$1 unshare --mount --propagation private sh -c '
            mount --bind "$1/home" /root &&
            mount --bind "$1/deb/usr/bin" /usr/local/bin &&
            mount -t tmpfs tmpfs /run && mkdir /run/sshd &&
            exec /usr/sbin/sshd -D -e -f "$1/sshd_config"' sh "$dir" >>"$dir/sshd.log" 2>&1 &
        echo $! >"$dir/sshd.pid"
    )
    for _ in $(seq 250); do
        ip netns exec $client ssh -F "$run/ssh_config" $(address $1) true 2>/dev/null && return 0
        sleep 0.02
    done
    echo "FAIL: host $1 does not answer"; cat "$dir/sshd.log"
    exit 1
}
stop_host() { # n: the server and every session, as when the machine dies
    ip netns pids $tag-host$1 | xargs -r kill -9
}
for n in "${hosts[@]}"; do start_host $n; done

on_client() { (cd "$run/client" && ip netns exec $client env HOME="$run/client" PATH=$client_path "$@"); }
sshlogins=$(for n in "${hosts[@]}"; do printf '2/%s,' "$(address $n)"; done)
sshlogins=${sshlogins%,}
cluster_parallel() { on_client parallel --will-cite --ssh "ssh -F $run/ssh_config" -S "$sshlogins" "$@"; }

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
