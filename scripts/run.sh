#!/usr/bin/env bash
# Installs what is missing, builds a release build and starts Lynxet+.
#
# Started with sudo, only the package installation and the install into
# $prefix run as root: the build and the window run as the user who called
# sudo, so the build tree stays theirs and the window never runs as root. The
# window holds no capture rights: it captures through the helper
# lynxet-capture, which refuses to run with them from a folder anyone but root
# can write, such as the build tree. So the install into $prefix, which only
# root can write, gives the rights to its helper there, and that copy of the
# window is started. Without root, the build tree's window starts with no
# helper beside it and cannot capture.
set -euo pipefail
cd "$(dirname "$0")/.."

build=build/release
prefix=/opt/lynxet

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
for dir in build "$build"; do
    if [[ -e $dir ]] && ! "${as_user[@]}" test -w "$dir"; then
        echo "$dir is not writable by ${SUDO_USER:-$(id -un)} (left by a build as root?). Give it back with:" >&2
        echo "  sudo chown -R ${SUDO_USER:-$(id -un)} build" >&2
        exit 1
    fi
done
"${as_user[@]}" cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DLYNXET_BUILD_TESTS=OFF -DLYNXET_BUILD_BENCH=OFF
"${as_user[@]}" cmake --build "$build" --parallel "$(nproc)"

if [[ $(id -u) -eq 0 ]]; then
    # Installing as root grants the installed helper its rights.
    cmake --install "$build" --prefix "$prefix"
    if [[ ${#as_user[@]} -gt 0 ]]; then
        chown "$SUDO_USER" "$build/install_manifest.txt"
    fi
    binary=$prefix/bin/lynxet
else
    binary=$build/src/app/lynxet
    echo "Starting without a capture helper. To capture, run this script with sudo: it installs" >&2
    echo "the build into $prefix, which only root can write, and grants its helper the rights there." >&2
fi
exec "${as_user[@]}" "$binary" "$@"
