#!/usr/bin/env bash
# Configures and builds one flavour: default, asan, tsan or fuzz (build/<flavour>); with
# targets after the flavour, only those (and what they need).
set -euo pipefail
cd "$(dirname "$0")/.."
flavour=${1:-default}
[ $# -gt 0 ] && shift
targets=()
for target in "$@"; do targets+=(--target "$target"); done
case "$flavour" in
    default) flags=() ;;
    asan) flags=(-DQV_SANITIZE=ON) ;;
    tsan) flags=(-DQV_TSAN=ON) ;;
    fuzz) flags=(-DQV_FUZZ=ON -DQV_BUILD_TESTS=OFF -DQV_BUILD_BENCH=OFF
                 -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++) ;;
    *) echo "build.sh: unknown flavour $flavour" >&2; exit 2 ;;
esac
# Every flavour compiles through ccache, whose folder lives outside the clone so that the next
# clone or CI run on this machine reuses it; hashing no folder lets clones share their objects.
if command -v ccache >/dev/null; then
    export CCACHE_DIR=${CCACHE_DIR:-${XDG_CACHE_HOME:-$HOME/.cache}/quvonet-ccache}
    export CCACHE_BASEDIR=$PWD CCACHE_NOHASHDIR=1
    export CCACHE_MAXSIZE=${CCACHE_MAXSIZE:-20G}
    flags+=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
fi
cmake -S . -B "build/$flavour" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "${flags[@]}" >/dev/null
cmake --build "build/$flavour" "${targets[@]}"
