# Sourced by end-to-end cases: wait_blocked PID open|read|write waits (10 s at
# most) until PID is seen blocked in that system call at two looks in a row,
# not just passing through it.
wait_blocked() {
    local pid=$1 call number seen=0
    case "$2-$(uname -m)" in
    open-aarch64) number=56 ;; read-aarch64) number=63 ;; write-aarch64) number=64 ;;
    open-*) number=257 ;; read-*) number=0 ;; write-*) number=1 ;;
    esac
    for _ in $(seq 400); do
        if read -r call _ </proc/"$pid"/syscall 2>/dev/null && [ "$call" = "$number" ]; then
            seen=$((seen + 1))
            [ $seen = 2 ] && return 0
        else
            seen=0
        fi
        sleep 0.025
    done
    return 1
}
