# Sourced by end-to-end cases: whole_lines FILE says so when FILE holds at
# least one line and only whole converted lines of the one test record.
whole_lines() {
    local clf='client7 - - [15/Jan/1996:10:20:30 +0600] "GET /index.html HTTP/1.0" 200 0' lines
    lines=$(grep -c '' "$1")
    [ "$lines" -gt 0 ] && yes "$clf" | head -n "$lines" | sed 's/$/\r/' | cmp -s - "$1" && echo "$1 holds whole lines only"
}
