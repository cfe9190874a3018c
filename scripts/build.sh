#!/usr/bin/env bash
# Configures and builds one configuration into build/<config>: everything, or only the targets
# named after it (scripts/build.sh default parla_demo).
#   default  optimised build with debug information, warnings as errors
#   tsan     the same under ThreadSanitizer (no benchmarks)
#   asan     the same under AddressSanitizer and UndefinedBehaviorSanitizer (no benchmarks),
#            at -O1
#   fuzz     the libFuzzer entry points, built with clang under AddressSanitizer (and UBSan),
#            at -O1
set -euo pipefail
cd "$(dirname "$0")/.."

config=${1:-default}
shift || true
targets=()
for target in "$@"; do
    targets+=(--target "$target")
done

# One compile job per core, but no more than memory allows. Under AddressSanitizer the units
# that pull in Beast and Boost.JSON take 1.5 to 2 GiB each (the WebSocket transport nearly 3),
# though a running job takes 1.25 GiB on average. Each job is counted at 1.75 GiB and 1 GiB is
# kept for the rest of the machine, since the memory is read only once, here, and what runs
# beside the build takes its share later. PARLA_BUILD_JOBS sets the count instead.
if [[ -n "${PARLA_BUILD_JOBS:-}" ]]; then
    if ! [[ "$PARLA_BUILD_JOBS" =~ ^[1-9][0-9]*$ ]]; then
        echo "PARLA_BUILD_JOBS must be a positive whole number, not '$PARLA_BUILD_JOBS'" >&2
        exit 2
    fi
    jobs=$PARLA_BUILD_JOBS
    reason="PARLA_BUILD_JOBS"
else
    cores=$(nproc)
    memory_jobs=$(awk '/MemAvailable/ { print int(($2 - 1024 * 1024) / (1792 * 1024)) }' \
                      /proc/meminfo 2>/dev/null || echo "$cores")
    jobs=$(( memory_jobs < cores ? memory_jobs : cores ))
    (( jobs >= 1 )) || jobs=1
    reason="$cores cores, memory for $memory_jobs"
fi
echo "build $config: $jobs parallel jobs ($reason)"
args=(-DCMAKE_BUILD_TYPE=RelWithDebInfo -DPARLA_WERROR=ON)
# The AddressSanitizer builds optimise less (-O1, as the sanitizer's own documentation
# suggests): they build in half the time (the WebSocket transport's unit alone in a third), and
# the instrumentation sees more of the code. Full debug information stays: GCC's -g1 drops the
# inlined frames from the reports. The ThreadSanitizer build stays at -O2: at -O1 the release of
# an exception at the end of a catch block shows in frames that its suppressions do not name.
instrumented_flags=(-DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g -DNDEBUG")
case "$config" in
    default) ;;
    tsan) args+=(-DPARLA_SANITIZE=thread -DPARLA_BUILD_BENCH=OFF) ;;
    asan) args+=(-DPARLA_SANITIZE=address -DPARLA_BUILD_BENCH=OFF "${instrumented_flags[@]}") ;;
    fuzz)
        args=(-DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=clang++ -DPARLA_FUZZ=ON
              -DPARLA_SANITIZE=address -DPARLA_BUILD_TESTS=OFF -DPARLA_BUILD_BENCH=OFF
              -DPARLA_BUILD_EXAMPLES=OFF "${instrumented_flags[@]}")
        cmake -S . -B "build/$config" -G Ninja "${args[@]}" >/dev/null
        exec cmake --build "build/$config" -j "$jobs" --target parla_fuzzers ;;
    *) echo "unknown configuration: $config" >&2; exit 2 ;;
esac

cmake -S . -B "build/$config" -G Ninja "${args[@]}" >/dev/null
cmake --build "build/$config" -j "$jobs" "${targets[@]}"
