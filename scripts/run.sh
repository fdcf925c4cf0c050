#!/usr/bin/env bash
# Installs what is missing, builds a release build, grants the capture rights
# and starts Lynxet+.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh
cmake -S . -B build/release -DCMAKE_BUILD_TYPE=Release -DLYNXET_BUILD_TESTS=OFF -DLYNXET_BUILD_BENCH=OFF
cmake --build build/release --parallel "$(nproc)"

binary=build/release/src/app/lynxet
if [[ $(id -u) -eq 0 ]] && setcap cap_net_raw,cap_net_admin=eip "$binary" 2>/dev/null; then
    echo "Capture rights granted to $binary."
elif getcap "$binary" 2>/dev/null | grep -q cap_net_raw; then
    :
else
    echo "To capture, grant the binary its rights once:" >&2
    echo "  sudo setcap cap_net_raw,cap_net_admin=eip $binary" >&2
fi
exec "$binary" "$@"
