#!/usr/bin/env bash
# Builds and runs a benchmark of the default flavour (build/default):
#   bash scripts/bench.sh tunnel [Google Benchmark options, e.g. --benchmark_filter=Tcp]
set -euo pipefail
cd "$(dirname "$0")/.."
name=${1:-tunnel}
[ $# -gt 0 ] && shift
case "$name" in
    tunnel) target=qv_tunnel_bench ;;
    *) echo "bench.sh: unknown benchmark $name (known: tunnel)" >&2; exit 2 ;;
esac
cmake -S . -B build/default -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build/default --target "$target" qv_tunnel_peer >/dev/null
exec "build/default/bench/$target" "$@"
