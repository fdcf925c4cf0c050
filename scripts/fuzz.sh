#!/usr/bin/env bash
# Fuzzes the frame decoder with libFuzzer for the given number of seconds
# (default 60), every input read as a frame of each link type, seeded with the
# frames of the tcpdump capture corpus and their raw-IP and cooked forms.
# Exits non-zero on a finding; the crashing input is left in the build
# folder (build/fuzz/, or LYNXET_FUZZ_BUILD).
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${1:-60}
build=${LYNXET_FUZZ_BUILD:-build/fuzz}
shared=${LYNXET_SHARED_DIR:-$PWD/../shared}
corpus=$shared/corpus/tcpdump-tests
mkdir -p "$build/found"

# The decoder alone: its own sources, its own include root.
clang++ -std=c++17 -g -O1 -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined \
    -Isrc/decode tests/decode/fuzz/decoder_fuzzer.cpp src/decode/decode/*.cpp -o "$build/decoder_fuzzer"

seeds=()
if compgen -G "$corpus/*.pcap" > /dev/null; then
    clang++ -std=c++17 -O1 -Itests/support/frames tests/decode/fuzz/extract_frames.cpp tests/support/frames/testframes.cpp \
        -lpcap -o "$build/extract_frames"
    rm -rf "$build/seeds" && mkdir -p "$build/seeds"
    "$build/extract_frames" "$build/seeds" "$corpus"/*.pcap
    seeds=("$build/seeds")
else
    echo "no capture corpus at $corpus: fuzzing without seeds"
fi

UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 \
    "$build/decoder_fuzzer" -max_total_time="$seconds" -max_len=4096 -print_final_stats=1 \
    -artifact_prefix="$build/" "$build/found" "${seeds[@]}"
