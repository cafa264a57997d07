#!/usr/bin/env bash
# Configures and builds one flavour: default, asan, tsan or fuzz (build/<flavour>); with
# targets after the flavour, only those (and what they need).
set -euo pipefail
cd "$(dirname "$0")/.."
flavour=${1:-default}
[ $# -gt 0 ] && shift
targets=()
for target in "$@"; do targets+=(--target "$target"); done
# Line tables are all the debug information a backtrace or a sanitizer report needs, and
# full debug information doubles the compile time. The sanitizer flavours build with -Og:
# their tests wait on peers far more than they compute, and -O2 with sanitizers triples the
# compile time.
optimized="-O2 -g1 -DNDEBUG"
debug="-Og -g1 -DNDEBUG"
case "$flavour" in
    default) flags=("-DQV_OPT_FLAGS=$optimized") ;;
    asan) flags=(-DQV_SANITIZE=ON -DQV_BUILD_BENCH=OFF "-DQV_OPT_FLAGS=$debug") ;;
    tsan) flags=(-DQV_TSAN=ON -DQV_BUILD_BENCH=OFF "-DQV_OPT_FLAGS=$debug") ;;
    fuzz) flags=(-DQV_FUZZ=ON -DQV_BUILD_TESTS=OFF -DQV_BUILD_BENCH=OFF "-DQV_OPT_FLAGS=$optimized"
                 -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++) ;;
    *) echo "build.sh: unknown flavour $flavour" >&2; exit 2 ;;
esac
# lld links the suite's two hundred programs several times faster than the default linker,
# and linking is what a build with a warm cache mostly does.
if command -v ld.lld >/dev/null; then
    flags+=(-DCMAKE_EXE_LINKER_FLAGS=-fuse-ld=lld -DCMAKE_SHARED_LINKER_FLAGS=-fuse-ld=lld
            -DCMAKE_MODULE_LINKER_FLAGS=-fuse-ld=lld)
fi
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
