#!/usr/bin/env bash
# Runs one Qt Test program for CTest: "runqtest.sh <program> [arguments...]".
# Qt Test exits with 0 when functions skip, so CTest would show a pass. A run
# that skipped anything and failed nothing exits with 77 instead, which the
# tests register as their SKIP_RETURN_CODE. A failing run stays a failure, even
# one whose failure count happens to be 77.
set -uo pipefail

output=$(mktemp)
trap 'rm -f "$output"' EXIT

"$@" 2>&1 | tee "$output"
status=${PIPESTATUS[0]}

if [[ $status -ne 0 ]]; then
    [[ $status -eq 77 ]] && status=1
    exit "$status"
fi
if grep -Eq '^Totals: .*, [1-9][0-9]* skipped,' "$output"; then
    echo "$(basename "$1"): no failures, but skips; reported to CTest as skipped"
    exit 77
fi
exit 0
