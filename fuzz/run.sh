#!/usr/bin/env bash
# Builds the fuzz targets with clang (AddressSanitizer, UndefinedBehaviorSanitizer)
# and runs each from its seed corpus, one after the other.
#
#   fuzz/run.sh                 each target for FUZZ_SECONDS (default 10) seconds
#   FUZZ_RUNS=10000000 fuzz/run.sh [target...]   each for that many executions
#   FUZZ_MAX_LEN=512 ...        inputs of at most that many bytes
#
# New inputs go to build/fuzz/corpus/<target>, never into the seeds; a crash or
# a model difference stops the run with the input saved as
# build/fuzz/artifacts/<target>-crash-*. JOBS sets the build jobs, FUZZ_JOBS how
# many targets run at once (default 1).
set -euo pipefail
cd "$(dirname "$0")/.."

jobs=${JOBS:-$(nproc)}
build=build/fuzz
targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  targets=(received_bytes integer_text port_map settings_file)
fi

cmake -S . -B "$build" -DCMAKE_CXX_COMPILER=clang++ -DNALVERO_FUZZ=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j"$jobs" --target "${targets[@]/%/_fuzz}"

if [ -n "${FUZZ_RUNS:-}" ]; then
  limit=(-runs="$FUZZ_RUNS")
else
  limit=(-max_total_time="${FUZZ_SECONDS:-10}")
fi
# Longest input, in bytes (libFuzzer's default is 4096).
if [ -n "${FUZZ_MAX_LEN:-}" ]; then
  limit+=(-max_len="$FUZZ_MAX_LEN")
fi
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
mkdir -p "$build/artifacts" "$build/logs"

# One target; its log keeps libFuzzer's whole output.
run_one() {
  local t=$1 log="$build/logs/$1.log"
  mkdir -p "$build/corpus/$t"
  local status=0
  "$build/fuzz/${t}_fuzz" "${limit[@]}" -timeout=10 -print_final_stats=1 -artifact_prefix="$build/artifacts/$t-" \
    "$build/corpus/$t" "fuzz/corpus/$t" >"$log" 2>&1 || status=$?
  if [ $status -ne 0 ]; then
    tail -n 60 "$log"
    echo "fuzz: $t FAILED (exit $status); the input is in $build/artifacts, the log in $log"
    return 1
  fi
  echo "fuzz: $t: $(grep -E '^#[0-9]+[[:space:]]+DONE' "$log" | tail -n 1)"
  grep -E '^stat::(number_of_executed_units|peak_rss_mb)' "$log" | sed "s/^/fuzz: $t: /"
}

# FUZZ_JOBS targets at once (default 1).
failed=0
running=0
for t in "${targets[@]}"; do
  echo "fuzz: $t (${limit[*]})"
  run_one "$t" &
  running=$((running + 1))
  if [ "$running" -ge "${FUZZ_JOBS:-1}" ]; then
    wait -n || failed=$((failed + 1))
    running=$((running - 1))
  fi
done
while [ "$running" -gt 0 ]; do
  wait -n || failed=$((failed + 1))
  running=$((running - 1))
done
echo "fuzz: $((${#targets[@]} - failed)) passed, $failed failed"
[ "$failed" -eq 0 ]
