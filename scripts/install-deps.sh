#!/usr/bin/env bash
# Installs the Debian packages that building, running and testing Lynxet+ need.
# As root it runs apt-get; otherwise it prints the line to run and fails.
set -euo pipefail

packages=(
    build-essential cmake pkg-config
    qt6-base-dev qt6-base-dev-tools libgl-dev
    libpcap-dev libpcap0.8 libc-ares-dev
    libcap2-bin
)
if [[ "${1:-}" == "--test" ]]; then
    packages+=(
        clang libclang-rt-14-dev
        tshark tcpdump tcpreplay iproute2 iputils-ping netcat-openbsd
        openssh-server openssh-client
        dpkg-dev lintian appstream
    )
fi

missing=()
for p in "${packages[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
        missing+=("$p")
    fi
done
[[ ${#missing[@]} -eq 0 ]] && exit 0

if [[ $(id -u) -ne 0 ]]; then
    echo "Missing packages. Install them with:" >&2
    echo "  sudo apt-get update && sudo apt-get install -y ${missing[*]}" >&2
    exit 1
fi
export DEBIAN_FRONTEND=noninteractive
apt-get update -qq
apt-get install -y -qq --no-install-recommends "${missing[@]}"
