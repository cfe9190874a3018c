#!/usr/bin/env bash
# Configures and builds one configuration into build/<config>.
#   default  optimised build with debug information, warnings as errors
#   tsan     the same under ThreadSanitizer (no benchmarks)
#   asan     the same under AddressSanitizer and UndefinedBehaviorSanitizer (no benchmarks)
set -euo pipefail
cd "$(dirname "$0")/.."

config=${1:-default}
args=(-DCMAKE_BUILD_TYPE=RelWithDebInfo -DPARLA_WERROR=ON)
case "$config" in
    default) ;;
    tsan) args+=(-DPARLA_SANITIZE=thread -DPARLA_BUILD_BENCH=OFF) ;;
    asan) args+=(-DPARLA_SANITIZE=address -DPARLA_BUILD_BENCH=OFF) ;;
    *) echo "unknown configuration: $config" >&2; exit 2 ;;
esac

cmake -S . -B "build/$config" -G Ninja "${args[@]}" >/dev/null
cmake --build "build/$config"
