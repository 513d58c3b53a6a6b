#!/usr/bin/env bash
# Builds the fuzz targets and runs them all at once, each for SECONDS
# (default 45) from its seed corpus; fails on a crash, a leak, a hang or a
# sanitizer report. A longer run of one target:
#
#     fuzz/run.sh 3600 extract
#
# Each run keeps its log, the inputs it found and any failing input under
# build/fuzz/runs/<target>; a failing input replays with
# build/fuzz/fuzz/fuzz_<target> <file>.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-45}
[ $# -gt 0 ] && shift
targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=(update_manifest minisign extract launch_message page_message asset_request)

cmake --preset fuzz >/dev/null
cmake --build --preset fuzz

declare -A pids
for t in "${targets[@]}"; do
    work="build/fuzz/runs/$t"
    rm -rf "$work"
    mkdir -p "$work/corpus" "$work/findings" "$work/tmp"
    # New inputs go to the run's own corpus; the committed seeds stay as they are.
    TMPDIR="$PWD/$work/tmp" "build/fuzz/fuzz/fuzz_$t" -max_total_time="$seconds" -timeout=25 -close_fd_mask=3 \
        -print_final_stats=1 -artifact_prefix="$work/findings/" \
        "$work/corpus" "fuzz/corpus/$t" >"$work/log" 2>&1 &
    pids[$t]=$!
done

failed=0
for t in "${targets[@]}"; do
    work="build/fuzz/runs/$t"
    status=0
    wait "${pids[$t]}" || status=$?
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$work/log")
    if [ $status -eq 0 ]; then
        echo "fuzz $t: ${runs:-?} runs, no findings"
    else
        echo "fuzz $t: FAILED (status $status) after ${runs:-?} runs; log $work/log:"
        grep -E '^(==[0-9]+==|SUMMARY|.*runtime error|Test unit written)' "$work/log" | head -20 || true
        failed=1
    fi
done
exit $failed
