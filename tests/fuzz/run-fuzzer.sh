#!/usr/bin/env bash
# Builds the libFuzzer targets with clang++ and runs each for SECONDS
# (default 60): the conversion, starting from the test fixtures and the
# sample log, then the compressed input, then the output sink, then the
# command line. A finding stops it with a non-zero status and leaves the
# input in build-fuzz/findings/.
#
#   bash tests/fuzz/run-fuzzer.sh [SECONDS]
set -euo pipefail
cd "$(dirname "$0")/../.."
seconds=${1:-60}
cmake -B build-fuzz -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPLOVEX_FUZZ=ON \
    -DBUILD_TESTING=OFF >/dev/null
cmake --build build-fuzz -j --target conversion_fuzzer compressed_fuzzer sink_fuzzer command_line_fuzzer
mkdir -p build-fuzz/corpus build-fuzz/corpus-compressed build-fuzz/corpus-sink build-fuzz/corpus-command-line build-fuzz/findings
seeds=()
for dir in tests/cli/*/in tests/cli/*/expect; do seeds+=("$dir"); done
build-fuzz/conversion_fuzzer -max_total_time="$seconds" -max_len=12000 -timeout=10 -print_final_stats=1 \
    -artifact_prefix=build-fuzz/findings/ build-fuzz/corpus "${seeds[@]}" examples
# Archives as tar, zip, Python's zipfile and 7z write them seed the
# compressed input, behind the three bytes that say how to read them: in
# gzip members as they are, and cut into the files of an archive.
seeds_dir=build-fuzz/seeds-compressed archives_dir=build-fuzz/seed-archives
rm -rf "$seeds_dir" "$archives_dir" && mkdir -p "$seeds_dir" "$archives_dir/files"
(
    cd "$archives_dir/files"
    printf 'A Jan 15 10:20:30 1996 B client7 GET /index.html HTTP/1.0\n%.0s' {1..20} >a.log
    printf 'A Feb 1 00:00:01 1997 B host GET /b HTTP/1.0\n%.0s' {1..5} >"a name longer than a hundred characters, which GNU tar and pax headers hold in their own way, b.log"
    cp a.log sparse.log && truncate -s 20000 sparse.log
    gzip -n -c a.log >a.log.gz
    for format in gnu pax v7; do tar --format=$format -cf ../$format.tar a.log a.log.gz; done
    tar --format=gnu -cf ../long-names.tar ./*b.log
    tar --format=pax --sparse -cf ../sparse.tar sparse.log
    zip -q -X ../zip.zip a.log a.log.gz
    python3 -c 'import zipfile, sys
with zipfile.ZipFile(sys.argv[1], "w", compression=zipfile.ZIP_DEFLATED) as archive:
    archive.write("a.log")
    archive.writestr("empty.log", b"")' ../python.zip
    7z a -tzip ../7z.zip a.log a.log.gz >/dev/null
    7z a -ttar ../7z.tar a.log a.log.gz >/dev/null
)
for archive in "$archives_dir"/*.tar "$archives_dir"/*.zip; do
    name=${archive##*/}
    { printf '\100\000\100'; cat "$archive"; } >"$seeds_dir/$name.members"
    { printf '\100\010\100'; cat "$archive"; } >"$seeds_dir/$name.files"
done
# xz as xz writes it, of one block and, as xz -T0 does, of many, and two
# streams: as they are, behind the three bytes and xz's first six.
for _ in {1..20}; do cat "$archives_dir/files/a.log"; done >"$archives_dir/twenty.log"
for blocks in 1KiB 4KiB 1MiB; do
    xz -T2 --block-size=$blocks -c "$archives_dir/twenty.log" >"$archives_dir/blocks-$blocks.xz"
done
cat "$archives_dir/blocks-1KiB.xz" "$archives_dir/blocks-4KiB.xz" >"$archives_dir/streams.xz"
for file in "$archives_dir"/*.xz; do
    { printf '\100\047\100'; tail -c +7 "$file"; } >"$seeds_dir/${file##*/}.as-written"
done
# gzip as bgzip writes it (members that tell their size, of 64 KiB of text
# each: four here), as gzip and pigz write it, and bgzip's then gzip's:
# behind the three bytes and gzip's first three.
for _ in {1..10}; do cat "$archives_dir/twenty.log"; done >"$archives_dir/much.log"
bgzip -c "$archives_dir/much.log" >"$archives_dir/much.bgz"
gzip -c "$archives_dir/much.log" >"$archives_dir/much.gz"
pigz -c "$archives_dir/much.log" >"$archives_dir/much.pigz.gz"
cat "$archives_dir/much.bgz" "$archives_dir/much.gz" >"$archives_dir/bgzip-then-gzip.gz"
for file in "$archives_dir"/*.bgz "$archives_dir"/*.gz; do
    { printf '\100\007\100'; tail -c +4 "$file"; } >"$seeds_dir/${file##*/}.as-written"
done
# Deflate data for the blocks a worker decodes: the log deflated by
# libdeflate at levels 6, 1, 12 and 0 (stored), whole, cut and with a byte
# changed; and the deflate data of gzip's and pigz's files as they are.
head -c 11000 "$archives_dir/much.log" >"$archives_dir/deflate.log"
for level in 6 1 12 0; do
    for how in 000 002 004; do
        { printf "\\$how\\006\\$(printf %o "$level")"; cat "$archives_dir/deflate.log"; } >"$seeds_dir/deflate-$level-$how"
    done
done
for file in "$archives_dir/much.gz" "$archives_dir/much.pigz.gz"; do
    { printf '\001\006\000'; tail -c +11 "$file" | head -c 11000; } >"$seeds_dir/${file##*/}.deflate"
done
# bzip2 as bzip2, lbzip2 and pbzip2 write it, of blocks of 100 kB (many,
# and streams of one each), and concatenated: behind the three bytes and
# bzip2's first ten.
bzip2 -1 -c "$archives_dir/much.log" >"$archives_dir/much.bz2"
lbzip2 -1 -n 2 -c "$archives_dir/much.log" >"$archives_dir/much.lbzip2.bz2"
pbzip2 -1 -p2 -c "$archives_dir/much.log" >"$archives_dir/much.pbzip2.bz2"
cat "$archives_dir/much.pbzip2.bz2" "$archives_dir/much.bz2" >"$archives_dir/streams.bz2"
for file in "$archives_dir"/*.bz2; do
    { printf '\100\067\100'; tail -c +11 "$file"; } >"$seeds_dir/${file##*/}.as-written"
done
# Inputs that found faults run first, as they are.
build-fuzz/compressed_fuzzer tests/fuzz/regressions-compressed/*
build-fuzz/compressed_fuzzer -max_total_time="$seconds" -max_len=12000 -timeout=10 -print_final_stats=1 \
    -artifact_prefix=build-fuzz/findings/ build-fuzz/corpus-compressed "$seeds_dir"
# The sample log seeds the sink, behind the six bytes that say how to write
# it (the format; workers, more than a buffer, space taken ahead; writes
# of a part; the write interrupted; the failure after so many bytes; the
# runs), in each format: plain writes, and writes of a part, interrupted
# and failing, on no worker and on every CPU, of a buffer and more.
sink_seeds=build-fuzz/seeds-sink
rm -rf "$sink_seeds" && mkdir -p "$sink_seeds"
seed=0
for format in 0 1 2 3 4; do
    for how in '\000\000\000\000\001' '\001\205\003\201\002' '\003\000\000\000\003' '\007\220\005\377\004'; do
        seed=$((seed + 1))
        { printf "\\$(printf %o "$format")$how"; head -c 8000 examples/sample.log; } >"$sink_seeds/$seed"
    done
done
build-fuzz/sink_fuzzer -max_total_time="$seconds" -max_len=12000 -timeout=30 -print_final_stats=1 \
    -artifact_prefix=build-fuzz/findings/ build-fuzz/corpus-sink "$sink_seeds"
# Argument vectors (words cut at NULs) and response files (behind an odd
# first byte) as users type and editors save them seed the command line.
line_seeds=build-fuzz/seeds-command-line
rm -rf "$line_seeds" && mkdir -p "$line_seeds"
printf '\000--strict\000a.log\000b.clf' >"$line_seeds/options"
printf '\000a.log\000--lf\000--\000--zone=+0100' >"$line_seeds/after-the-names"
printf '\001\357\273\277--strict "a b.log" out.clf\r\n' >"$line_seeds/bom"
printf "\\001--zone=-0500 --quiet 'x y' z" >"$line_seeds/quotes"
printf '\001\377\376a\000.\000l\000' >"$line_seeds/utf-16"
printf '\001a.log\000junk out.clf' >"$line_seeds/nul"
build-fuzz/command_line_fuzzer -max_total_time="$seconds" -max_len=4096 -timeout=10 -print_final_stats=1 \
    -artifact_prefix=build-fuzz/findings/ build-fuzz/corpus-command-line "$line_seeds"
