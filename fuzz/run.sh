#!/usr/bin/env bash
# Builds the fuzz targets and runs them, each for SECONDS (default 45) from
# its seed corpus, as many at once as FUZZ_JOBS says (default: all); fails on
# a crash, a leak, a hang or a sanitizer report. A longer run of one target:
#
#     fuzz/run.sh 3600 extract
#
# Each run keeps its log, the inputs it found and any failing input under
# build/fuzz/runs/<target>; a failing input replays with
# build/fuzz/fuzz/fuzz_<target> <file> (TARVO_FUZZ_SHOW=1 in the environment
# makes some targets print the outcome).
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-45}
[ $# -gt 0 ] && shift
targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=(update_manifest minisign extract launch_message page_message asset_request
                                     page_commands png_decode update_server bundle_info version_rule)
jobs=${FUZZ_JOBS:-${#targets[@]}}

cmake --preset fuzz >/dev/null
cmake --build --preset fuzz

# Crash stacks with function names and lines.
symbolizer=$(command -v llvm-symbolizer-19 || command -v llvm-symbolizer || true)
[ -n "$symbolizer" ] && export ASAN_SYMBOLIZER_PATH="$symbolizer"

start() {
    local t=$1 work="build/fuzz/runs/$1"
    rm -rf "$work"
    mkdir -p "$work/corpus" "$work/findings" "$work/tmp"
    # New inputs go to the run's own corpus; the committed seeds stay as they are.
    TMPDIR="$PWD/$work/tmp" "build/fuzz/fuzz/fuzz_$t" -max_total_time="$seconds" -timeout=25 -close_fd_mask=3 \
        -print_final_stats=1 -artifact_prefix="$work/findings/" \
        "$work/corpus" "fuzz/corpus/$t" >"$work/log" 2>&1 &
    pids[$t]=$!
}

declare -A pids
failed=0
report() {
    local t=$1 status=0 work="build/fuzz/runs/$1"
    wait "${pids[$t]}" || status=$?
    local runs cov_start cov_end
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$work/log")
    cov_start=$(sed -n 's/.*INITED cov: \([0-9]*\).*/\1/p' "$work/log" | head -1)
    cov_end=$(sed -n 's/^#[0-9]*.*cov: \([0-9]*\).*/\1/p' "$work/log" | tail -1)
    if [ $status -eq 0 ]; then
        echo "fuzz $t: ${runs:-?} runs, coverage ${cov_start:-?} -> ${cov_end:-?} edges, no findings"
    else
        echo "fuzz $t: FAILED (status $status) after ${runs:-?} runs; log $work/log:"
        grep -E '^(==[0-9]+==|SUMMARY|.*runtime error|Test unit written)' "$work/log" | head -20 || true
        failed=1
    fi
}

running=()
for t in "${targets[@]}"; do
    if [ ${#running[@]} -ge "$jobs" ]; then
        report "${running[0]}"
        running=("${running[@]:1}")
    fi
    start "$t"
    running+=("$t")
done
for t in "${running[@]}"; do report "$t"; done
exit $failed
