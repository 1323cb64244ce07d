# Sourced with the build folder as its argument: makes three hosts, as real
# as one machine allows. Each host is a network namespace with its own
# address, joined by a bridge in a client namespace of its own (nothing is
# set in the machine's own network namespace), with an OpenSSH server (keys
# made here, no passwords, no PAM), and its own home as work folder and
# plovex from the project's .deb in /usr/local/bin, both bind-mounted in the
# host's own mount namespace, so that no other host and not the client see
# them. Names and addresses belong to this run only. Everything it made is
# gone when the shell that sourced it ends, however it ends. Exits 77 with a
# note where it cannot run (not root, no namespaces, a tool missing).
#
# It gives: $run (the run's folder; $run/client the client's working folder),
# $plovex and $generate (the build's), hosts=(1 2 3), address N,
# start_host N, stop_host N (the server and every session killed, as when
# the machine dies), on_client COMMAND (in the client's namespace, with no
# plovex on its PATH), and cluster_parallel OPTIONS (GNU parallel on the
# client, two jobs a host on the three hosts).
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
    ip netns pids $tag-host$1 | xargs -r kill -9 2>/dev/null
}
for n in "${hosts[@]}"; do start_host $n; done

on_client() { (cd "$run/client" && ip netns exec $client env HOME="$run/client" PATH=$client_path "$@"); }
sshlogins=$(for n in "${hosts[@]}"; do printf '2/%s,' "$(address $n)"; done)
sshlogins=${sshlogins%,}
cluster_parallel() { on_client parallel --will-cite --ssh "ssh -F $run/ssh_config" -S "$sshlogins" "$@"; }

