#!/usr/bin/env bash
# A short run of every fuzz target (built by `scripts/build.sh fuzz`), side by side: each runs
# its committed corpus (fuzz/corpus/<target>) and then mutates it for PARLA_FUZZ_SECONDS
# (default 60) with the shared dictionary. New inputs go to a scratch directory, never to the
# committed corpus. Any crash, sanitizer report or broken property fails the run; its input and
# log stay in the scratch directory, whose path is printed.
#
# A long campaign on one target, outside CI, for example ten million executions:
#   build/fuzz/fuzz/parla_url_fuzzer -dict=fuzz/json_reader.dict -max_len=8192 -timeout=120 \
#       -runs=10000000 WORK_DIR fuzz/corpus/parla_url_fuzzer
# then `parla_url_fuzzer -merge=1 -use_counters=0 fuzz/corpus/parla_url_fuzzer WORK_DIR` adds to
# the committed corpus only the inputs that reach new code.
set -uo pipefail
cd "$(dirname "$0")/.."

seconds=${PARLA_FUZZ_SECONDS:-60}
bin=build/fuzz/fuzz
scratch=$(mktemp -d)
targets=()
for corpus in fuzz/corpus/*/; do
    targets+=("$(basename "$corpus")")
done

declare -A pids=()
for target in "${targets[@]}"; do
    if [[ ! -x "$bin/$target" ]]; then
        echo "fuzz smoke: $bin/$target is not built" >&2
        exit 1
    fi
    mkdir -p "$scratch/$target"
    "$bin/$target" -dict=fuzz/json_reader.dict -max_len=65536 -max_total_time="$seconds" \
        -timeout=60 -rss_limit_mb=2048 -print_final_stats=1 \
        -artifact_prefix="$scratch/$target-" "$scratch/$target" "fuzz/corpus/$target" \
        >"$scratch/$target.log" 2>&1 &
    pids[$target]=$!
done

failed=0
for target in "${targets[@]}"; do
    if wait "${pids[$target]}"; then
        runs=$(awk '/stat::number_of_executed_units/ { print $2 }' "$scratch/$target.log")
        echo "fuzz smoke: $target ok, ${runs:-?} executions"
    else
        failed=1
        echo "fuzz smoke: $target FAILED; its log:" >&2
        grep -v '^#' "$scratch/$target.log" | tail -n 40 >&2
    fi
done

if ((failed != 0)); then
    echo "fuzz smoke: inputs and logs kept in $scratch" >&2
    exit 1
fi
rm -rf "$scratch"
