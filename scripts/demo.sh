#!/usr/bin/env bash
# Installs what is missing, builds, and runs the example host program.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh
scripts/build.sh default
build/default/examples/parla_demo "$@"
