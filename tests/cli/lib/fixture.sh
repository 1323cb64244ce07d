# Sourced by end-to-end cases: the test record and its converted line, the
# FIFOs the signal cases block plovex on, and the helpers that watch it.
line='A Jan 15 10:20:30 1996 B client7 GET /index.html HTTP/1.0'
clf='client7 - - [15/Jan/1996:10:20:30 +0600] "GET /index.html HTTP/1.0" 200 0'

# held_input NAME: a new FIFO that this shell holds open on descriptor 3,
# so that plovex reads what is written to it and then blocks in read(2).
# Start plovex with 3>&-, and let go with exec 3>&-.
held_input() {
    rm -f "$1" && mkfifo "$1" && exec 3<>"$1"
}

# unread_output NAME: a new FIFO that this shell holds open on descriptor
# 4 and never reads, so that plovex fills it and blocks in write(2). Start
# plovex with 4>&-, and let go with exec 4>&-.
unread_output() {
    rm -f "$1" && mkfifo "$1" && exec 4<>"$1"
}

. "$SOURCE_DIR/tests/cli/lib/wait-blocked.sh"
. "$SOURCE_DIR/tests/cli/lib/whole-lines.sh"

# random_log BYTES: a log made of BYTES random bytes in base64, ten tokens
# of six characters a line, whose conversion compresses little.
random_log() {
    head -c "$1" /dev/urandom | base64 -w 60 | sed 's/\(.\{6\}\)/\1 /g; s/ $//'
}
