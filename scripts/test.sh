#!/usr/bin/env bash
# Installs what is missing, then builds and runs every test twice: a normal
# build and one under AddressSanitizer and UndefinedBehaviorSanitizer.
set -uo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh --test || exit 1

jobs=$(nproc)
status=0

# Names the tests CTest shows as skipped, with their reasons. Under CI=true a
# skip fails the run: CI runs as root with every tool installed, so a skip
# there hides a missing tool or right. The one skip allowed there is a test
# that reads the shared capture corpus beside the checkout when it is absent.
report_skips() {
    local report=$1 skipped refused
    skipped=$(sed -n 's/.*<testcase name="\([^"]*\)".*status="notrun".*/\1/p' "$report" | paste -sd ' ')
    [[ -z $skipped ]] && return 0
    echo "Skipped tests: $skipped"
    awk '/<testcase /{ skipped = /status="notrun"/ }
         skipped { sub(/.*<system-out>/, ""); if (/^SKIP +:/) print "    " $0 }' "$report"
    [[ ${CI:-} != true ]] && return 0
    refused=$(awk '/<testcase /{ if (name != "" && other) print name
                                 name = ""; other = 0
                                 if (/status="notrun"/) { match($0, /name="[^"]*"/); name = substr($0, RSTART + 6, RLENGTH - 7) } }
                   { line = $0; sub(/.*<system-out>/, "", line) }
                   name != "" && line ~ /^SKIP +:/ && line !~ /shared corpus absent/ { other = 1 }
                   END { if (name != "" && other) print name }' "$report" | paste -sd ' ')
    [[ -z $refused ]] && return 0
    echo "SKIPPED TESTS under CI=true, where every test must run: $refused"
    return 1
}

# Rebuilds after a small change take seconds instead of minutes where ccache is installed.
launcher=()
if command -v ccache >/dev/null; then
    launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
fi

run_suite() {
    local dir=$1; shift
    cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo "${launcher[@]}" "$@" || return 1
    cmake --build "$dir" --parallel "$jobs" || return 1
    local report result=0
    report=$(realpath "$dir")/ctest-report.xml
    rm -f "$report"
    (cd "$dir" && QT_QPA_PLATFORM=offscreen ctest --output-on-failure --parallel "$jobs" --output-junit "$report") ||
        result=1
    [[ -f $report ]] && { report_skips "$report" || result=1; }
    return $result
}

echo "== normal build =="
run_suite build/test || status=1

echo "== decoder fuzzing =="
bash scripts/fuzz.sh 60 || status=1

# Last, so that CTest's summary closes the output.
echo "== sanitizer build =="
export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1:strict_string_checks=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
run_suite build/sanitize -DLYNXET_SANITIZE=ON -DLYNXET_BUILD_BENCH=OFF || status=1
unset ASAN_OPTIONS UBSAN_OPTIONS

if [[ $status -ne 0 ]]; then
    echo "TESTS FAILED"
fi
exit $status
