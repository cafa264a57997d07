#!/usr/bin/env bash
# Builds and runs a benchmark of the default flavour (build/default):
#   bash scripts/bench.sh tunnel [Google Benchmark options, e.g. --benchmark_filter=Tcp]
#   bash scripts/bench.sh frames [...]   (the adapter part needs root)
#   bash scripts/bench.sh e2e [-t SECONDS] [-r RUNS] [-k]   (as root: installs what it
#        needs, builds, and runs bench/e2e/run.sh: the whole data path beside OpenVPN)
set -euo pipefail
cd "$(dirname "$0")/.."
name=${1:-tunnel}
[ $# -gt 0 ] && shift
case "$name" in
    e2e)
        bash scripts/setup.sh
        bash scripts/build.sh default
        exec bash bench/e2e/run.sh "$@"
        ;;
    tunnel) target=qv_tunnel_bench; dir=net; extra=qv_tunnel_peer ;;
    frames) target=frame_path_bench; dir=service; extra= ;;
    *) echo "bench.sh: unknown benchmark $name (known: tunnel, frames, e2e)" >&2; exit 2 ;;
esac
cmake -S . -B build/default -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build/default --target "$target" $extra >/dev/null
exec "build/default/bench/$dir/$target" "$@"
