#!/usr/bin/env bash
# Builds the libFuzzer targets with clang-14 and runs each for a bounded
# time over its seed corpus (fuzz/corpus/<target>/, copied, so the run never
# writes into the tree), after replaying fuzz/regressions/<target>/ if any.
# Any crash, leak, time-out (10 s an input) or memory blow-up fails the run;
# the input is left in the artifacts folder printed at the end.
#
#   tools/fuzz.sh [SECONDS_PER_TARGET]      (default 30; CI uses the default)
#   FUZZ_SEED=0 tools/fuzz.sh 600           a random seed instead of the fixed one
#
# The fixed seed (FUZZ_SEED, default 1) makes the short run repeat itself: a
# slower machine walks a shorter stretch of the same inputs, so CI fails only
# on what a change brought, never on a new find of luck.
#   FUZZ_TARGETS="request binder" tools/fuzz.sh 3600   a long run of two targets
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-30}
seed=${FUZZ_SEED:-1}
targets=${FUZZ_TARGETS:-request binder texts cloud_answer log_search storage_xml}
build=build/fuzz
jobs=$(nproc)

CC=clang-14 CXX=clang++-14 cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Debug -DSKARVEL_FUZZ=ON >/dev/null
cmake --build "$build" -j "$jobs" >/dev/null

work=$(mktemp -d /tmp/skarvel-fuzz-run-XXXXXX)
artifacts="$work/artifacts"
mkdir -p "$artifacts"
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
# The fuzzers make their log folders in the run's folder, removed after a clean run.
export TMPDIR="$work"
passed=0
failed=0
for t in $targets; do
  bin="$build/fuzz/${t}_fuzz"
  if [ -d "fuzz/regressions/$t" ]; then
    if ! "$bin" -timeout=10 -rss_limit_mb=2048 -artifact_prefix="$artifacts/$t-" fuzz/regressions/"$t"/* \
        >"$work/$t-replay.log" 2>&1; then
      echo "FAIL: $t regressions (log: $work/$t-replay.log)"
      failed=$((failed + 1))
      continue
    fi
  fi
  mkdir -p "$work/corpus/$t"
  cp -r "fuzz/corpus/$t/." "$work/corpus/$t/"
  if "$bin" -seed="$seed" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
      -artifact_prefix="$artifacts/$t-" "$work/corpus/$t" >"$work/$t.log" 2>&1; then
    echo "ok: $t: $(grep -E '^stat::number_of_executed_units' "$work/$t.log" | awk '{print $2}') inputs in ${seconds} s"
    passed=$((passed + 1))
  else
    echo "FAIL: $t (log: $work/$t.log)"
    grep -E 'ERROR|SUMMARY' "$work/$t.log" | head -5 || true
    failed=$((failed + 1))
  fi
done
ls "$artifacts" | sed 's/^/artifact: /'
echo "fuzz targets: $passed clean, $failed failing"
[ "$failed" -eq 0 ] || { echo "artifacts in $artifacts"; exit 1; }
rm -rf "$work"
