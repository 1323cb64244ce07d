# Sourced by end-to-end cases: wait_blocked PID open|read|write waits (10 s at
# most) until PID is seen blocked in that system call (write: write or
# writev) at two looks in a row, not just passing through it.
wait_blocked() {
    local pid=$1 call numbers seen=0
    case "$2-$(uname -m)" in
    open-aarch64) numbers=56 ;; read-aarch64) numbers=63 ;; write-aarch64) numbers="64 66" ;;
    open-*) numbers=257 ;; read-*) numbers=0 ;; write-*) numbers="1 20" ;;
    esac
    for _ in $(seq 400); do
        if read -r call _ </proc/"$pid"/syscall 2>/dev/null && [[ " $numbers " == *" $call "* ]]; then
            seen=$((seen + 1))
            [ $seen = 2 ] && return 0
        else
            seen=0
        fi
        sleep 0.025
    done
    return 1
}
# wait_child PID prints the pid of PID's child once it has one (10 s at
# most), for a shell that starts plovex itself.
wait_child() {
    for _ in $(seq 400); do
        pgrep -P "$1" && return 0
        sleep 0.025
    done
    return 1
}
