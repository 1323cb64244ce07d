# Sourced by end-to-end cases: wait_blocked PID open|read|write waits (10 s at
# most) until PID is seen blocked in that system call (write: write or
# writev) at two looks in a row, not just passing through it. The numbers
# of the calls come from the system's headers, for the build's target.
[ -r "${PLOVEX_SYSTEM_CALLS:-}" ] || { echo "PLOVEX_SYSTEM_CALLS names no file of system-call numbers" >&2; exit 1; }
. "$PLOVEX_SYSTEM_CALLS"
wait_blocked() {
    local pid=$1 call numbers seen=0
    case $2 in
    open) numbers=$open_call ;; read) numbers=$read_call ;; write) numbers="${write_calls[*]}" ;;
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
