#!/usr/bin/env bash
# Builds the libFuzzer targets with clang++ and runs each for SECONDS
# (default 60): the conversion, starting from the test fixtures and the
# sample log, then the compressed input. A finding stops it with a non-zero
# status and leaves the input in build-fuzz/findings/.
#
#   bash tests/fuzz/run-fuzzer.sh [SECONDS]
set -euo pipefail
cd "$(dirname "$0")/../.."
seconds=${1:-60}
cmake -B build-fuzz -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPLOVEX_FUZZ=ON \
    -DBUILD_TESTING=OFF >/dev/null
cmake --build build-fuzz -j --target conversion_fuzzer compressed_fuzzer
mkdir -p build-fuzz/corpus build-fuzz/corpus-compressed build-fuzz/findings
seeds=()
for dir in tests/cli/*/in tests/cli/*/expect; do seeds+=("$dir"); done
build-fuzz/conversion_fuzzer -max_total_time="$seconds" -max_len=12000 -timeout=10 -print_final_stats=1 \
    -artifact_prefix=build-fuzz/findings/ build-fuzz/corpus "${seeds[@]}" examples
build-fuzz/compressed_fuzzer -max_total_time="$seconds" -max_len=12000 -timeout=10 -print_final_stats=1 \
    -artifact_prefix=build-fuzz/findings/ build-fuzz/corpus-compressed
