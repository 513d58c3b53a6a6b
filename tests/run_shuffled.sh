#!/usr/bin/env bash
# Runs every unit test program of a build once, whole, in a shuffled order:
# a test that passes only after, before or without another fails here,
# where ctest's one test per process would hide it. The seed is fixed so a
# failure replays; it is printed, and TARVO_TEST_SEED chooses another.
set -euo pipefail
build=${1:?usage: run_shuffled.sh BUILD_DIR}
seed=${TARVO_TEST_SEED:-2026}
echo "unit tests in a shuffled order, seed $seed (TARVO_TEST_SEED=$seed to replay)"
status=0
for program in "$build"/tests/unit/*/*_tests; do
  [ -x "$program" ] || continue
  if ! "$program" --gtest_shuffle --gtest_random_seed="$seed" --gtest_brief=1; then
    echo "FAILED in a shuffled order: $program --gtest_shuffle --gtest_random_seed=$seed"
    status=1
  fi
done
exit "$status"
