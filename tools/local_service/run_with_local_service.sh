#!/usr/bin/env bash
# Starts the local service, waits until it serves, runs one program against it and stops the
# service again, whatever the program did. Port 443 on the loopback must be free to take: run it
# inside a network namespace of its own (`unshare -rn`, loopback up), or as root.
#
#   run_with_local_service.sh SERVICE CA_FILE [SERVICE_ARGUMENTS...] -- PROGRAM [ARGUMENTS...]
#
# The program finds the service at "localhost" (ZARVO_PARLA_SERVICE_HOST) and trusts its test
# root (ZARVO_PARLA_CA_CERT_FILE=CA_FILE). Exits with the program's status, or 1 when the service
# does not start; the service's output is shown when either fails.
set -euo pipefail

if (( $# < 4 )); then
    echo "usage: $0 SERVICE CA_FILE [SERVICE_ARGUMENTS...] -- PROGRAM [ARGUMENTS...]" >&2
    exit 2
fi
service=$1
ca_file=$2
shift 2
service_arguments=()
while (( $# > 0 )) && [[ $1 != "--" ]]; do
    service_arguments+=("$1")
    shift
done
if (( $# < 2 )); then
    echo "$0: no program given after --" >&2
    exit 2
fi
shift

log=$(mktemp "${TMPDIR:-/tmp}/parla_local_service.XXXXXX")
service_pid=""
stop_service() {
    if [[ -n "$service_pid" ]]; then
        kill "$service_pid" 2>/dev/null || true
        wait "$service_pid" 2>/dev/null || true
        service_pid=""
    fi
}
cleanup() {
    stop_service
    rm -f "$log"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

"$service" "${service_arguments[@]}" >"$log" 2>&1 &
service_pid=$!
# The service prints this line once it listens.
for _ in $(seq 600); do
    grep -q "^serving on port" "$log" && break
    if ! kill -0 "$service_pid" 2>/dev/null; then
        break
    fi
    sleep 0.1
done
if ! grep -q "^serving on port" "$log"; then
    echo "the local service did not start:" >&2
    cat "$log" >&2
    exit 1
fi

status=0
ZARVO_PARLA_SERVICE_HOST=localhost ZARVO_PARLA_CA_CERT_FILE=$ca_file "$@" || status=$?
stop_service
if (( status != 0 )); then
    echo "-- the local service saw:" >&2
    cat "$log" >&2
fi
exit "$status"
