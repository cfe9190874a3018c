#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test and gate:
#   formatting, public-header includes, the folders' include graph, the default build (warnings
#   are errors) with the whole suite, the exported-symbol check, then the suite again under
#   ThreadSanitizer and under AddressSanitizer+UndefinedBehaviorSanitizer, and a short run of
#   every fuzz target on its corpus (scripts/fuzz-smoke.sh).
# Each stage prints its time as it ends; the last line is the CTest summary over all runs.
#
#   scripts/test.sh                 everything (what CI runs)
#   scripts/test.sh default [tsan] [asan]
#                                   only the named configurations' builds and suites
set -uo pipefail
cd "$(dirname "$0")/.."

jobs=$(nproc)
failed=0
total_tests=0
total_failed=0
declare -A built=()

stage() {
    local name=$1
    shift
    local start=$SECONDS
    "$@"
    local status=$?
    local result=ok
    ((status != 0)) && result=FAILED && failed=1
    echo "stage $name: $((SECONDS - start)) s ($result)"
    return $status
}

run_suite() {
    local config=$1
    local log
    log=$(mktemp)
    local -a env=()
    local -a wrap=()
    case "$config" in
        tsan)
            env=(TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 suppressions=$PWD/tests/sanitizers/tsan.supp")
            # Older ThreadSanitizer runtimes refuse the high address randomisation of recent
            # kernels; running without randomisation sidesteps it.
            if setarch "$(uname -m)" -R true 2>/dev/null; then
                wrap=(setarch "$(uname -m)" -R)
            fi
            ;;
        asan)
            env=(ASAN_OPTIONS="detect_leaks=1 detect_stack_use_after_return=1 strict_init_order=1 suppressions=$PWD/tests/sanitizers/asan.supp"
                 LSAN_OPTIONS="suppressions=$PWD/tests/sanitizers/lsan.supp"
                 UBSAN_OPTIONS="print_stacktrace=1 halt_on_error=1")
            ;;
    esac
    env "${env[@]}" "${wrap[@]}" ctest --test-dir "build/$config" --output-on-failure \
        --timeout 600 -j "$jobs" 2>&1 | tee "$log"
    local status=${PIPESTATUS[0]}
    local summary
    summary=$(grep -E '^[0-9]+% tests passed, [0-9]+ tests? failed out of [0-9]+' "$log" | tail -n 1)
    rm -f "$log"
    if [[ "$summary" =~ ([0-9]+)\ tests?\ failed\ out\ of\ ([0-9]+) ]]; then
        total_failed=$((total_failed + BASH_REMATCH[1]))
        total_tests=$((total_tests + BASH_REMATCH[2]))
        echo "suite $config: $summary"
    else
        # No summary: CTest did not run to its end.
        total_failed=$((total_failed + 1))
        total_tests=$((total_tests + 1))
        status=1
    fi
    return $status
}

build_and_test() {
    local config=$1
    if stage "build $config" scripts/build.sh "$config"; then
        built[$config]=1
        stage "tests $config" run_suite "$config"
    fi
}

stage install scripts/install-deps.sh || exit 1

if (($# > 0)); then
    for config in "$@"; do
        build_and_test "$config"
    done
else
    stage format scripts/check-format.sh
    stage "public headers" scripts/check-public-headers.sh
    stage "include graph" scripts/check-include-graph.sh
    build_and_test default
    if [[ -n "${built[default]:-}" ]]; then
        stage exports scripts/check-exports.sh build/default/src/libzarvo_parla_sdk.so
    fi
    build_and_test tsan
    build_and_test asan
    if stage "build fuzz" scripts/build.sh fuzz; then
        stage "fuzz smoke" scripts/fuzz-smoke.sh
    fi
fi

# CTest's summary line over every suite that ran.
passed=$((total_tests - total_failed))
percent=100
if ((total_tests > 0 && total_failed > 0)); then
    percent=$((passed * 100 / total_tests))
fi
echo "${percent}% tests passed, ${total_failed} tests failed out of ${total_tests}"
if ((failed != 0 || total_failed != 0)); then
    exit 1
fi
