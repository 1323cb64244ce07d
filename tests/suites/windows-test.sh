#!/usr/bin/env bash
# plovex.exe under wine against the Linux build, byte for byte: the sample
# log and a 100 MB generated one, into plain text and every compressed
# format, from every compressed format and archive, on one CPU and on all;
# the console and the status too. Usage: windows-test.sh WINDOWS_BUILD LINUX_BUILD
set -u
windows=$(realpath "$1")/plovex.exe linux=$(realpath "$2")/plovex generate=$(realpath "$2")/generate-log
source_dir=$(realpath "$(dirname "$0")/../..")
export WINEDEBUG=-all WINEDLLOVERRIDES=winedbg.exe=d
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work" || exit 1
cp "$source_dir/examples/sample.log" sample.log
"$generate" 100000000 1996 > generated.log || exit 1
gzip -c generated.log > generated.log.gz
zstd -q -c generated.log > generated.log.zst
xz -T0 -c generated.log > generated.log.xz
bzip2 -c sample.log > sample.log.bz2
compress -c sample.log > sample.log.Z
tar cf logs.tar sample.log generated.log
zip -q logs.zip sample.log generated.log
failed=0
# same INPUT OUTPUT [CPU]: both builds convert it, on CPU when given, to
# the same bytes, console and status 0.
same() {
    local pin=${3:+taskset -c $3}
    $pin wine "$windows" "$1" "windows-$2" > windows.console 2>&1; local windows_status=$?
    $pin "$linux" "$1" "linux-$2" > linux.console 2>&1; local linux_status=$?
    if [ "$windows_status" = 0 ] && [ "$linux_status" = 0 ] && cmp -s "windows-$2" "linux-$2" && cmp -s windows.console linux.console; then
        echo "$1 into $2${3:+ on CPU $3}: the same"
    else
        echo "$1 into $2${3:+ on CPU $3}: DIFFERENT (status $windows_status, $linux_status)"
        failed=1
    fi
    rm -f "windows-$2" "linux-$2"
}
for cpu in "" 0; do
    for output in out.clf out.clf.gz out.clf.zst out.clf.xz out.clf.bz2; do
        same generated.log "$output" "$cpu"
    done
    for input in sample.log generated.log.gz generated.log.zst generated.log.xz sample.log.bz2 sample.log.Z logs.tar logs.zip; do
        same "$input" out.clf "$cpu"
    done
done
exit $failed
