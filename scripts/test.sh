#!/usr/bin/env bash
# Installs what is missing, builds with warnings as errors, runs the whole test
# suite, then builds again with AddressSanitizer and UndefinedBehaviorSanitizer
# and runs the whole suite there too, then once more with ThreadSanitizer, and
# last runs each fuzz target for a few
# seconds from its seed corpus (FUZZ_SECONDS). First of all it checks the
# sources' formatting and the include rules (scripts/check-format.sh,
# scripts/check-includes.sh), which need no build. Needs no
# display and no D-Bus session: GUI tests use Qt's offscreen platform or an
# Xvfb they start.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh

jobs=${JOBS:-$(nproc)} # JOBS: how many build and test jobs at once

# Each run gets a home and a runtime folder of its own, so that no test
# depends on the user's session or on what an earlier run left behind (font
# and other caches, settings). The session bus address can never be reached,
# so no program under test finds the user's bus or starts one.
run=$(mktemp -d -t nalvero-test.XXXXXX)
trap 'rm -rf "$run"' EXIT
mkdir -m 700 "$run/home" "$run/runtime"
export HOME=$run/home XDG_RUNTIME_DIR=$run/runtime
export DBUS_SESSION_BUS_ADDRESS=unix:path=/dev/null/no-session-bus
unset DISPLAY WAYLAND_DISPLAY XDG_CONFIG_HOME XDG_CACHE_HOME XDG_DATA_HOME XDG_STATE_HOME || true
# The font cache, complete before any test starts. A font package may change
# its folder after fontconfig's cache was built (fonts-urw-base35 does on a
# fresh install); each program would then scan that folder again and write a
# cache of its own, all tests at once on a first run.
fc-cache

# Every stage runs and is reported, whatever an earlier one gave; the run
# fails at the end if any failed. A build that fails skips only its own tests.
results=()
failed=0
stage() {
  local name=$1
  shift
  echo "== $name"
  if "$@"; then
    results+=("passed  $name")
  else
    results+=("FAILED  $name")
    failed=1
    return 1
  fi
}
skipped() {
  results+=("skipped $1 (its build failed)")
  failed=1
}

build_and_test() {
  local name=$1 dir=$2
  shift 2
  if stage "$name configure" cmake -S . -B "$dir" -DNALVERO_WERROR=ON "$@" &&
     stage "$name build" cmake --build "$dir" -j"$jobs"; then
    stage "$name tests" ctest --test-dir "$dir" --output-on-failure -j"$jobs" || true
  else
    skipped "$name tests"
  fi
}

# The sources as the house writes them and the rooms' include rules; no
# build needed.
stage format scripts/check-format.sh || true
stage includes scripts/check-includes.sh || true

build_and_test plain build/test -DCMAKE_BUILD_TYPE=RelWithDebInfo

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:strict_string_checks=1
export LSAN_OPTIONS=suppressions=$PWD/tests/support/lsan.supp:print_suppressions=0
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
build_and_test sanitizer build/sanitize -DNALVERO_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug

# ThreadSanitizer, in a build of its own (it cannot share one with
# AddressSanitizer). tests/support/tsan.supp says what is left out and why.
# A test's child process that starts a thread between fork and exec is let
# live (die_after_fork=0): the detector only follows the parent.
export TSAN_OPTIONS=halt_on_error=1:die_after_fork=0:second_deadlock_stack=1:suppressions=$PWD/tests/support/tsan.supp
build_and_test threads build/tsan -DNALVERO_TSAN=ON -DCMAKE_BUILD_TYPE=Debug

# The fuzz targets, briefly: a crash or a model difference fails the run.
stage fuzz env FUZZ_SECONDS="${FUZZ_SECONDS:-10}" JOBS="$jobs" fuzz/run.sh || true
# The fuzz targets' coverage build too, so that it cannot break unseen.
stage "fuzz coverage build" env JOBS="$jobs" fuzz/coverage.sh || true

echo "== summary"
printf '%s\n' "${results[@]}"
passed_count=$(printf '%s\n' "${results[@]}" | grep -c '^passed' || true)
echo "stages: $passed_count passed, $((${#results[@]} - passed_count)) failed"
exit "$failed"
