#!/usr/bin/env bash
# Builds the benchmarks (Release) and runs them: decoder, table, search, the pipeline
# flood at 5,000 and 50,000 conversations and with a fifth of it over IPv6, a
# smaller pipeline run checked cell by cell against one-by-one merging, the
# pipeline against tshark and tcpdump reading one generated capture file, the
# pipeline against tshark reading three port scans, lynxet --print against
# tshark on the same four files, on IPv6 floods, on a real nmap scan (as root,
# with nmap installed) and on a fragment flood, a table of a million
# address pairs (memory, sorting and copying in the window, memory of lynxet
# --print), (as root) a port scan replayed onto a veth while the window
# captures it, directly and through lynxet-capture, short loopback connections attributed to their programs, and
# how long the program takes to end after Close with a table of a million
# rows (reading them takes minutes).
#
#   bench/run-benchmarks.sh [build-dir]     (default /tmp/build-bench)
#   FRAMES=2000000 CONVERSATIONS=5000 to change the flood, SCAN_FRAMES=393216
#   the scans, CLOSE_ROWS=1000000 the table that Close leaves, PRINT_ROUNDS=7
#   the runs of lynxet --print and of the read floor whose medians are compared.
set -euo pipefail

source_dir=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-/tmp/build-bench}
frames=${FRAMES:-2000000}
conversations=${CONVERSATIONS:-5000}
scan_frames=${SCAN_FRAMES:-393216}
close_rows=${CLOSE_ROWS:-1000000}
export QT_QPA_PLATFORM=offscreen

cmake -S "$source_dir" -B "$build" -DCMAKE_BUILD_TYPE=Release > /dev/null
cmake --build "$build" -j2 --target bench_decoder bench_table bench_search bench_pipeline bench_livescan bench_attribution bench_bigtable \
    bench_readfloor gencapture lynxet lynxettestplugin > /dev/null

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

section() { printf '\n== %s\n' "$*"; }

# Wall time of a command in seconds, its output dropped.
seconds() {
    seconds_into /dev/null "$@"
}

# Wall time of a command in seconds, its output written to the file named first.
seconds_into() {
    local output=$1 start end
    shift
    start=$(date +%s.%N)
    "$@" > "$output" 2>&1
    end=$(date +%s.%N)
    echo "$end - $start" | bc -l
}

# The median of a list of numbers.
median() {
    printf '%s\n' "$@" | sort -g | awk '{ value[NR] = $1 } END { print value[int((NR + 1) / 2)] }'
}

# lynxet --print on a file, its wall time and peak memory against tshark's
# and against a loop that only reads the file (the floor). Print and floor
# run in turn, print_rounds times each, and their medians are compared: a
# single run of either moves by a third on a shared machine.
print_rounds=${PRINT_ROUNDS:-7}
compare_print() {
    local capture=$1 tshark_time=$2 print_time floor_time round prints=() floors=()
    for ((round = 0; round < print_rounds; ++round)); do
        floors+=("$(seconds "$build/bench/readfloor/bench_readfloor" "$capture")")
        prints+=("$(seconds "$build/src/app/lynxet" --print "$capture" --no-names)")
    done
    print_time=$(median "${prints[@]}")
    floor_time=$(median "${floors[@]}")
    /usr/bin/time -f '%M' -o "$work/print-memory.txt" "$build/src/app/lynxet" --print "$capture" --no-names > /dev/null 2>&1
    printf 'lynxet --print --no-names: %.2f s (median of %d), peak %d MB; tshark / print %.2f; print / read floor (%.2f s) %.2f\n' \
        "$print_time" "$print_rounds" "$(( $(tail -n 1 "$work/print-memory.txt") / 1024 ))" "$(echo "$tshark_time / $print_time" | bc -l)" \
        "$floor_time" "$(echo "$print_time / $floor_time" | bc -l)"
}

section decoder
"$build/bench/decoder/bench_decoder"
section table
"$build/bench/table/bench_table"
section search
"$build/bench/search/bench_search"
for count in 5000 50000; do
    section "pipeline, $frames frames, $count conversations"
    "$build/bench/pipeline/bench_pipeline" --conversations "$count" --frames "$frames" 2>/dev/null
done
section "pipeline, $frames frames, $conversations conversations, 20 % of them over IPv6"
"$build/bench/pipeline/bench_pipeline" --conversations "$conversations" --frames "$frames" --ipv6-share 20 2>/dev/null
section "pipeline checked against one-by-one merging"
"$build/bench/pipeline/bench_pipeline" --conversations 2000 --frames 200000 --verify 2>/dev/null

section "one capture file, $frames frames, $conversations conversations"
capture="$work/flood.pcap"
"$build/bench/gencapture/gencapture" -c "$conversations" -n "$frames" "$capture"
ls -l "$capture" | awk '{printf "%s: %.0f MB\n", $NF, $5 / 1048576}'
pipeline=$(seconds "$build/bench/pipeline/bench_pipeline" --file "$capture")
tshark_time=$(seconds tshark -q -z conv,ip -r "$capture")
tcpdump_time=$(seconds tcpdump -nn -r "$capture")
printf 'wall time: pipeline (whole process, window included) %.2f s, tshark -q -z conv,ip %.2f s, tcpdump -nn -r %.2f s\n' \
    "$pipeline" "$tshark_time" "$tcpdump_time"
printf 'ratios: tshark / pipeline %.2f, tcpdump / pipeline %.2f (above 1: the pipeline is faster)\n' \
    "$(echo "$tshark_time / $pipeline" | bc -l)" "$(echo "$tcpdump_time / $pipeline" | bc -l)"
"$build/bench/pipeline/bench_pipeline" --file "$capture" 2>/dev/null | grep -E 'frames/s|check'
compare_print "$capture" "$tshark_time"

for shape in syn-scan rising-ports udp-spray; do
    section "port scan file: $shape, $scan_frames frames"
    capture="$work/$shape.pcap"
    "$build/bench/gencapture/gencapture" -k "$shape" -n "$scan_frames" "$capture"
    pipeline=$(seconds_into "$work/pipeline.txt" "$build/bench/pipeline/bench_pipeline" --file "$capture")
    tshark_time=$(seconds tshark -q -z conv,ip -r "$capture")
    printf 'wall time: pipeline %.2f s, tshark -q -z conv,ip %.2f s; tshark / pipeline %.2f\n' \
        "$pipeline" "$tshark_time" "$(echo "$tshark_time / $pipeline" | bc -l)"
    grep -E 'frames|wait|check|rows' "$work/pipeline.txt"
    compare_print "$capture" "$tshark_time"
    rm -f "$capture"
done

for count in 5000 50000; do
    section "lynxet --print on a flood of $frames frames, $count conversations, a fifth over IPv6"
    capture="$work/flood6.pcap"
    "$build/bench/gencapture/gencapture" -c "$count" -n "$frames" --ipv6-share 20 "$capture" > /dev/null
    compare_print "$capture" "$(seconds tshark -q -z conv,ip -r "$capture")"
    rm -f "$capture"
done

# A real scan: nmap SYN-scans every port of a peer namespace over a veth pair
# while tcpdump writes what the scanner's end sees.
section "lynxet --print on a real nmap scan of all ports over a veth pair"
if [[ $(id -u) -eq 0 ]] && command -v nmap > /dev/null; then
    scanner=lynxbench-scan-$$ target=lynxbench-target-$$
    ip netns add "$scanner" && ip netns add "$target"
    trap 'ip netns del "$scanner" 2> /dev/null; ip netns del "$target" 2> /dev/null; rm -rf "$work"' EXIT
    ip link add scan0 netns "$scanner" type veth peer name target0 netns "$target"
    ip -n "$scanner" addr add 10.77.0.1/24 dev scan0 && ip -n "$scanner" link set scan0 up
    ip -n "$target" addr add 10.77.0.2/24 dev target0 && ip -n "$target" link set target0 up
    capture="$work/nmap.pcap"
    ip netns exec "$scanner" tcpdump -i scan0 -w "$capture" -s 96 2> /dev/null &
    sniffer=$!
    sleep 1
    ip netns exec "$scanner" nmap -n -Pn -sS -p- --min-rate 50000 -T5 10.77.0.2 > /dev/null
    sleep 1
    kill -INT "$sniffer" && wait "$sniffer" || true
    printf '%s frames\n' "$(tcpdump -r "$capture" 2> /dev/null | wc -l)"
    compare_print "$capture" "$(seconds tshark -q -z conv,ip -r "$capture")"
    ip netns del "$scanner" && ip netns del "$target"
else
    echo "needs root (network namespaces) and nmap (apt-get install nmap): not run"
fi

section "fragment spray file beside the UDP spray, $scan_frames frames each, lynxet --print"
for shape in udp-spray fragment-spray; do
    capture="$work/$shape.pcap"
    "$build/bench/gencapture/gencapture" -k "$shape" -n "$scan_frames" "$capture"
    tshark_time=$(seconds tshark -q -z conv,ip -r "$capture")
    printf '%s: ' "$shape"
    compare_print "$capture" "$tshark_time"
    rm -f "$capture"
done

section "a million address pairs"
"$build/bench/bigtable/bench_bigtable" 2>/dev/null
capture="$work/pairs.pcap"
"$build/bench/gencapture/gencapture" -c 1000000 -n 1000000 "$capture"
/usr/bin/time -f '%M %e' -o "$work/print-memory.txt" "$build/src/app/lynxet" --print "$capture" --no-names > /dev/null 2>&1
read -r print_kb print_seconds < <(tail -n 1 "$work/print-memory.txt")
printf 'lynxet --print --no-names on 1,000,000 pairs: %.2f s, peak %d MB\n' "$print_seconds" "$(( print_kb / 1024 ))"
rm -f "$capture"

section "live port scan on a veth at 20,000 frames/s, directly and through the capture helper"
if [[ $(id -u) -eq 0 ]]; then
    "$build/bench/livescan/bench_livescan" 2>/dev/null
else
    echo "needs root (network namespaces): not run"
fi

section "attribution of 10,000 short loopback connections per second"
for hold in 0 1000; do
    "$build/bench/attribution/bench_attribution" --hold-us "$hold"
done

# The test plugin clicks Close once the file is read and says when; the
# process's end is taken as the command returns.
section "Close with a table of $close_rows rows"
capture="$work/rows.pcap"
"$build/bench/gencapture/gencapture" -c "$close_rows" -n "$close_rows" "$capture" > /dev/null
# Without names: a file's rows wait for their look-ups, which a silent name
# server paces at its time-out, and this measures the end, not the look-ups.
mkdir -p "$work/Lynxet"
printf '[General]\nresolveIP=false\n' > "$work/Lynxet/Lynxet+.conf"
XDG_CONFIG_HOME="$work" QT_PLUGIN_PATH="$build/tests/app/plugins" \
    "$build/src/app/lynxet" -plugin lynxettest:close-when-ready "$capture" > "$work/close.txt" 2>&1
ended=$(date +%s%3N)
clicked=$(grep -o 'closing at [0-9]*' "$work/close.txt" | grep -o '[0-9]*$')
printf 'from the click on Close to the end of the process: %d ms\n' "$(( ended - clicked ))"
rm -f "$capture"
