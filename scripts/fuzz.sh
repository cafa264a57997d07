#!/usr/bin/env bash
# Builds the fuzz targets with clang and runs each for the given seconds (default 60),
# starting from its seed corpus; prints executions and findings per target.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
bash scripts/build.sh fuzz >/dev/null
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
status=0
while IFS='|' read -r name corpus; do
    [ -n "$name" ] || continue
    mkdir -p "$work/$name"
    seeds=()
    [ -d "$corpus" ] && seeds=("$corpus")
    if build/fuzz/fuzz/*/"$name" -max_total_time="$seconds" -print_final_stats=1 \
        -artifact_prefix="$work/$name/" "$work/$name" "${seeds[@]}" >"$work/$name.log" 2>&1; then
        result=clean
    else
        result="FINDING (see $work/$name.log)"
        status=1
        cp "$work/$name.log" "build/fuzz/$name.log"
    fi
    runs=$(grep -o 'stat::number_of_executed_units: *[0-9]*' "$work/$name.log" | grep -o '[0-9]*$' || echo 0)
    printf '%-32s %12s executions  %s\n' "$name" "$runs" "$result"
done < build/fuzz/fuzzers.txt
exit $status
