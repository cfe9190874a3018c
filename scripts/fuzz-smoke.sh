#!/usr/bin/env bash
# A short run of the JSON reader's fuzzer (built by `scripts/build.sh fuzz`): it must survive
# its dictionary and random inputs for a few seconds. Longer runs: see fuzz/json_reader_fuzzer.cpp.
set -euo pipefail
cd "$(dirname "$0")/.."

corpus=$(mktemp -d)
trap 'rm -rf "$corpus"' EXIT
build/fuzz/fuzz/parla_json_reader_fuzzer -dict=fuzz/json_reader.dict -max_len=65536 \
    -max_total_time="${PARLA_FUZZ_SECONDS:-15}" -print_final_stats=1 "$corpus" 2>&1 | tail -n 3
