#!/usr/bin/env bash
# Builds the fuzz targets (clang, libFuzzer, ASan + UBSan) and runs each for the given
# seconds, starting from its seed corpus and the corpus earlier runs grew; prints per target
# the executions, the rate and the findings.
#
#   bash scripts/fuzz.sh [-j JOBS] [-n EXECUTIONS] [SECONDS] [TARGET[=SECONDS]...]
#
# JOBS targets run at once (default 2; the machine is shared, so keep it small). With
# -n a target also stops once it has run that many inputs. Without
# TARGETs every target runs, in the order of the list; a TARGET=SECONDS gives that target
# its own time. A run stops a target at its first
# finding; the input that found it is kept in build/fuzz/findings/<target>/ with the log,
# and the script exits with 1. The grown corpora stay in build/fuzz/corpus/<target>/.
set -euo pipefail
cd "$(dirname "$0")/.."

jobs=2
executions=-1
while getopts "j:n:" option; do
    case "$option" in
        j) jobs=$OPTARG ;;
        n) executions=$OPTARG ;;
        *) echo "usage: fuzz.sh [-j JOBS] [-n EXECUTIONS] [SECONDS] [TARGET...]" >&2; exit 2 ;;
    esac
done
shift $((OPTIND - 1))
seconds=${1:-60}
[ $# -gt 0 ] && shift
if ! [[ "$jobs" =~ ^[1-9][0-9]*$ && "$seconds" =~ ^[1-9][0-9]*$ && "$executions" =~ ^(-1|[1-9][0-9]*)$ ]]; then
    echo "fuzz.sh: JOBS, EXECUTIONS and SECONDS are positive numbers" >&2
    exit 2
fi

bash scripts/build.sh fuzz >/dev/null
out=build/fuzz
# The runs as "name|seed corpus|seconds".
list=()
if [ $# -gt 0 ]; then
    for arg in "$@"; do
        name=${arg%%=*}
        time=$seconds
        [ "$arg" = "$name" ] || time=${arg#*=}
        [[ "$time" =~ ^[1-9][0-9]*$ ]] || { echo "fuzz.sh: bad time in $arg" >&2; exit 2; }
        line=$(grep "^$name|" "$out/fuzzers.txt" || true)
        [ -n "$line" ] || { echo "fuzz.sh: no target $name" >&2; exit 2; }
        list+=("$line|$time")
    done
else
    while IFS= read -r line; do
        [ -n "$line" ] && list+=("$line|$seconds")
    done <"$out/fuzzers.txt"
fi

results=$(mktemp -d)
trap 'rm -rf "$results"' EXIT

# One target: its log and result line ("name|executions|per second|result").
run_one() {
    local name=$1 seeds=$2 seconds=$3
    local binary corpus findings log
    binary=$(echo "$out"/fuzz/*/"$name")
    corpus="$out/corpus/$name"
    findings="$out/findings/$name"
    log="$findings/last.log"
    mkdir -p "$corpus" "$findings"
    local dirs=("$corpus")
    [ -d "$seeds" ] && dirs+=("$seeds")
    local result=clean
    if ! "$binary" -max_total_time="$seconds" -runs="$executions" -timeout=10 -print_final_stats=1 \
        -artifact_prefix="$findings/" "${dirs[@]}" >"$log" 2>&1; then
        local kind
        kind=$(grep -m1 -oE 'ERROR: (AddressSanitizer|UndefinedBehaviorSanitizer|LeakSanitizer|libFuzzer): [a-zA-Z-]+|runtime error: .*' "$log" |
            head -n1 | head -c 100 || true)
        result="FINDING: ${kind:-see log} ($log)"
    fi
    local runs rate
    runs=$(grep -oE 'stat::number_of_executed_units: *[0-9]+' "$log" | grep -oE '[0-9]+$' | tail -n1)
    rate=$(grep -oE 'stat::average_exec_per_sec: *[0-9]+' "$log" | grep -oE '[0-9]+$' | tail -n1)
    echo "$name|${runs:-0}|${rate:-0}|$result" >"$results/$name"
}

running=0
for line in "${list[@]}"; do
    if [ "$running" -ge "$jobs" ]; then
        wait -n || true
        running=$((running - 1))
    fi
    IFS='|' read -r name seeds time <<<"$line"
    run_one "$name" "$seeds" "$time" &
    running=$((running + 1))
done
wait || true

status=0
printf '%-28s %14s %10s  %s\n' target executions "exec/s" result
for line in "${list[@]}"; do
    name=${line%%|*}
    IFS='|' read -r _ runs rate result <"$results/$name" || { runs=0 rate=0 result="FINDING: no result"; }
    printf '%-28s %14s %10s  %s\n' "$name" "$runs" "$rate" "$result"
    [ "$result" = clean ] || status=1
done
exit $status
