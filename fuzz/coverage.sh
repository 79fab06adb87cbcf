#!/usr/bin/env bash
# The source coverage that each fuzz target's corpus reaches in the code it
# checks: builds the targets for coverage (no sanitizers), runs every input of
# the seed corpus and of build/fuzz/corpus/<target> once, and prints llvm-cov's
# report for that target's own sources.
set -euo pipefail
cd "$(dirname "$0")/.."

jobs=${JOBS:-$(nproc)}
build=build/fuzz-coverage
cmake -S . -B "$build" -DCMAKE_CXX_COMPILER=clang++ -DNALVERO_FUZZ=ON -DNALVERO_FUZZ_COVERAGE=ON \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
targets=(received_bytes integer_text port_map settings_file)
cmake --build "$build" -j"$jobs" --target "${targets[@]/%/_fuzz}" >/dev/null

declare -A sources=(
  [received_bytes]="device/Link.cpp pointer/PointerControl.cpp pointer/HeadPosition.cpp pointer/PositionMode.cpp pointer/DirectionMode.cpp pointer/EyeButtons.cpp"
  [integer_text]="platform/text/IntegerText.cpp platform/text/QuotedText.cpp"
  [port_map]="platform/serial/PortMap.cpp platform/text/QuotedText.cpp"
  [settings_file]="app/SettingsFile.cpp platform/text/IntegerText.cpp"
)
for t in "${targets[@]}"; do
  profile="$build/$t"
  rm -f "$profile".profraw
  corpora=("fuzz/corpus/$t")
  [ -d "build/fuzz/corpus/$t" ] && corpora+=("build/fuzz/corpus/$t")
  LLVM_PROFILE_FILE="$profile.profraw" "$build/fuzz/${t}_fuzz" -runs=0 "${corpora[@]}" >/dev/null 2>&1
  llvm-profdata merge -sparse "$profile.profraw" -o "$profile.profdata"
  echo "== $t ($(find "${corpora[@]}" -type f | wc -l) inputs)"
  # shellcheck disable=SC2086
  llvm-cov report "$build/fuzz/${t}_fuzz" -instr-profile="$profile.profdata" ${sources[$t]} |
    sed -e 's@^'"$PWD"'/@@'
done
