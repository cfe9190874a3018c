#!/usr/bin/env bash
# Installs what is missing, builds the example host program with the libraries it loads (and
# nothing of the test suite), and runs it.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh
scripts/build.sh default parla_demo
build/default/examples/parla_demo "$@"
