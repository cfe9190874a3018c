#!/usr/bin/env bash
# Installs what is missing, builds the example host program with the libraries it loads and the
# local service (nothing of the test suite), and runs the demo against `parla_local_service
# --mode conference` in a network namespace of its own, so that it needs neither root nor a free
# port 443 on the machine. Without namespaces, root runs both on the machine's own loopback.
#
#   scripts/demo.sh [--demo] [access-token]
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh
scripts/build.sh default parla_demo parla_local_service_main

build=build/default
runner=(tools/local_service/run_with_local_service.sh
        "$build/tools/local_service/parla_local_service"
        "$build/tools/local_service/certificates/test_ca.pem"
        --mode conference --
        "$build/examples/parla_demo" "$@")
# `ip` lives in the system folders, which an ordinary user's PATH may lack.
export PATH="$PATH:/usr/sbin:/sbin"

if unshare -rn true 2>/dev/null; then
    exec unshare -rn sh -c 'ip link set lo up && exec "$@"' sh "${runner[@]}"
fi
if [[ $(id -u) == 0 ]]; then
    echo "demo.sh: no network namespace available; running on this machine's loopback (port 443)" >&2
    exec "${runner[@]}"
fi
echo "demo.sh: the demo needs the local service on port 443 of a loopback: allow unprivileged" \
     "user and network namespaces (unshare -rn), or run this script as root" >&2
exit 1
