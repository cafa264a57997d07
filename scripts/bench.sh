#!/usr/bin/env bash
# Builds and runs a benchmark of the default flavour (build/default):
#   bash scripts/bench.sh tunnel [Google Benchmark options, e.g. --benchmark_filter=Tcp]
#   bash scripts/bench.sh frames [...]   (the adapter part needs root)
set -euo pipefail
cd "$(dirname "$0")/.."
name=${1:-tunnel}
[ $# -gt 0 ] && shift
case "$name" in
    tunnel) target=qv_tunnel_bench; dir=net; extra=qv_tunnel_peer ;;
    frames) target=frame_path_bench; dir=service; extra= ;;
    *) echo "bench.sh: unknown benchmark $name (known: tunnel, frames)" >&2; exit 2 ;;
esac
cmake -S . -B build/default -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build/default --target "$target" $extra >/dev/null
exec "build/default/bench/$dir/$target" "$@"
