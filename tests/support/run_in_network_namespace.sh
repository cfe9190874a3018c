#!/bin/sh
# Runs one test program that talks to the local service on port 443.
#
#   run_in_network_namespace.sh MODE HOSTS_FILE PROGRAM [ARGUMENTS...]
#
# MODE, chosen when the build was configured:
#   namespace  a new user and network namespace of its own (no root needed), with the loopback
#              brought up and, where a mount namespace can be had too, HOSTS_FILE as /etc/hosts
#              so that "localhost" names both loopback addresses; tests then run in parallel
#   shared     the machine's own network, as root; CTest runs these tests one at a time
#   skip       neither is possible: the test is skipped (exit code 77) with a message
set -u

mode=$1
hosts=$2
shift 2

# Listing the test cases needs no network.
for argument in "$@"; do
    if [ "$argument" = "--gtest_list_tests" ]; then
        exec "$@"
    fi
done

skip() {
    echo "SKIPPED: $1" >&2
    exit 77
}

case "$mode" in
    namespace)
        inside='ip link set lo up || exit 70
                if [ -n "$PARLA_TEST_HOSTS" ]; then mount --bind "$PARLA_TEST_HOSTS" /etc/hosts; fi
                exec "$@"'
        if unshare -rnm true 2>/dev/null; then
            PARLA_TEST_HOSTS=$hosts exec unshare -rnm sh -c "$inside" sh "$@"
        fi
        if unshare -rn true 2>/dev/null; then
            PARLA_TEST_HOSTS= exec unshare -rn sh -c "$inside" sh "$@"
        fi
        skip "network namespaces are no longer available (unshare -rn failed); reconfigure the build"
        ;;
    shared)
        exec "$@"
        ;;
    *)
        skip "this test needs port 443 on the loopback: run it as root, or where unprivileged user and network namespaces are allowed (unshare -rn)"
        ;;
esac
