#!/usr/bin/env bash
# Configures and builds one flavour: default, asan or tsan (build/<flavour>).
set -euo pipefail
cd "$(dirname "$0")/.."
flavour=${1:-default}
case "$flavour" in
    default) flags=() ;;
    asan) flags=(-DQV_SANITIZE=ON) ;;
    tsan) flags=(-DQV_TSAN=ON) ;;
    *) echo "build.sh: unknown flavour $flavour" >&2; exit 2 ;;
esac
cmake -S . -B "build/$flavour" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "${flags[@]}" >/dev/null
cmake --build "build/$flavour"
