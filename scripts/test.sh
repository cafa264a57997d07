#!/usr/bin/env bash
# Sets up the machine, then builds and runs the test suite in each flavour (what CI runs):
#   default  the whole suite
#   asan     the whole suite under AddressSanitizer + UndefinedBehaviorSanitizer
#   tsan     the tests labelled "threaded" under ThreadSanitizer (only their programs are built)
#   fuzz     every fuzz target for a few seconds (QV_FUZZ_SECONDS, default 3), two at a time
# QV_FLAVOURS picks the flavours (default "default asan tsan fuzz"); arguments go to every
# ctest run (e.g. -R Broker). Every flavour runs even when one fails; a summary with the
# times follows, and the exit status is 1 when any failed. Builds and ctest use as many jobs
# as this process may use cores (nproc honours taskset). A failing test is never run again:
# a test that passes only on a second try is a fault to mend.
set -euo pipefail
cd "$(dirname "$0")/.."
flavours=${QV_FLAVOURS:-default asan tsan fuzz}
jobs=$(nproc)
echo "=== test.sh: $jobs cores, flavours: $flavours"

bash scripts/setup.sh

# phase LABEL COMMAND...: runs the command and keeps its time for the summary.
phases=$(mktemp)
trap 'rm -f "$phases"' EXIT
phase() {
    local label=$1 start=$SECONDS status=0
    shift
    "$@" || status=$?
    printf '  %-14s %5d s\n' "$label" $((SECONDS - start)) | tee -a "$phases"
    return $status
}

run_default() {
    phase "default build" bash scripts/build.sh default &&
        (cd build/default && phase "default tests" ctest --output-on-failure -j "$jobs" "$@")
}

run_asan() {
    phase "asan build" bash scripts/build.sh asan &&
        (cd build/asan &&
            ASAN_OPTIONS=${ASAN_OPTIONS:-detect_stack_use_after_return=1:strict_string_checks=1} \
            UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1} \
            phase "asan tests" ctest --output-on-failure -j "$jobs" "$@")
}

run_tsan() {
    phase "tsan build" bash scripts/build.sh tsan qv_threaded_tests &&
        (cd build/tsan &&
            TSAN_OPTIONS=${TSAN_OPTIONS:-second_deadlock_stack=1} \
            phase "tsan tests" ctest --output-on-failure -j "$jobs" -L threaded "$@")
}

run_fuzz() {
    bash scripts/fuzz.sh -j 2 "${QV_FUZZ_SECONDS:-3}"
}

status=0
summary=()
for flavour in $flavours; do
    case "$flavour" in
        default | asan | tsan | fuzz) ;;
        *) echo "test.sh: unknown flavour $flavour" >&2; exit 2 ;;
    esac
    echo "=== test.sh: $flavour"
    start=$SECONDS
    if "run_$flavour" "$@"; then
        result=passed
    else
        result=FAILED
        status=1
    fi
    summary+=("$(printf '%-8s %-7s %5d s' "$flavour" "$result" $((SECONDS - start)))")
done

echo "=== test.sh: summary ($jobs cores)"
printf '%s\n' "${summary[@]}"
cat "$phases"
exit $status
