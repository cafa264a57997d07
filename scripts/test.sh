#!/usr/bin/env bash
# Sets up the machine, builds and runs the whole test suite.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
bash scripts/build.sh default
cd build/default
ctest --output-on-failure -j "$(nproc)" "$@"
