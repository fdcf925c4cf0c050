#!/usr/bin/env bash
# Installs what is missing, builds a release build, grants the capture rights
# and starts Lynxet+.
#
# Started with sudo, only the package installation and setcap run as root: the
# build and the window run as the user who called sudo, so the build tree stays
# theirs and the window never runs as root.
set -euo pipefail
cd "$(dirname "$0")/.."

binary=build/release/src/app/lynxet

# The prefix that runs a command as the user who called sudo.
as_user=()
if [[ $(id -u) -eq 0 ]]; then
    if [[ -n "${SUDO_USER:-}" && "$SUDO_USER" != root ]]; then
        as_user=(runuser -u "$SUDO_USER" --)
    else
        echo "Warning: running the window as root is not advised; it needs only its capture" >&2
        echo "rights, which this script grants. Start the script with sudo from your own account instead." >&2
    fi
fi

bash scripts/install-deps.sh
for dir in build build/release; do
    if [[ -e $dir ]] && ! "${as_user[@]}" test -w "$dir"; then
        echo "$dir is not writable by ${SUDO_USER:-$(id -un)} (left by a build as root?). Give it back with:" >&2
        echo "  sudo chown -R ${SUDO_USER:-$(id -un)} build" >&2
        exit 1
    fi
done
"${as_user[@]}" cmake -S . -B build/release -DCMAKE_BUILD_TYPE=Release -DLYNXET_BUILD_TESTS=OFF -DLYNXET_BUILD_BENCH=OFF
"${as_user[@]}" cmake --build build/release --parallel "$(nproc)"

if [[ $(id -u) -eq 0 ]] && setcap cap_net_raw,cap_net_admin=eip "$binary" 2>/dev/null; then
    echo "Capture rights granted to $binary."
elif getcap "$binary" 2>/dev/null | grep -q cap_net_raw; then
    :
else
    echo "To capture, grant the binary its rights once:" >&2
    echo "  sudo setcap cap_net_raw,cap_net_admin=eip $binary" >&2
fi
exec "${as_user[@]}" "$binary" "$@"
