#!/usr/bin/env bash
# Installs the Debian 12 packages that building, testing and running the demo need. Idempotent:
# apt-get runs only when something is missing.
set -euo pipefail

packages=(
    g++ cmake ninja-build ccache lld pkg-config dpkg-dev file
    libboost1.81-dev libboost-json1.81-dev libboost-system1.81-dev
    libspdlog-dev libfmt-dev libssl-dev
    libgtest-dev libgmock-dev libbenchmark-dev
    clang libclang-rt-14-dev clang-format
    openssl iproute2 mount
)

missing=()
for package in "${packages[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed"; then
        missing+=("$package")
    fi
done

if ((${#missing[@]} == 0)); then
    exit 0
fi

sudo=()
if [[ $(id -u) -ne 0 ]]; then
    sudo=(sudo)
fi
echo "Installing: ${missing[*]}"
"${sudo[@]}" apt-get update -q
DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}"
