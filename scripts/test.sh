#!/usr/bin/env bash
# Installs what is missing, builds with warnings as errors, runs the whole test
# suite, then builds again with AddressSanitizer and UndefinedBehaviorSanitizer
# and runs the whole suite there too, and last runs each fuzz target for a few
# seconds from its seed corpus (FUZZ_SECONDS). Needs no display and no
# D-Bus session: GUI tests use Qt's offscreen platform or an Xvfb they start.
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

cmake -S . -B build/test -DNALVERO_WERROR=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build/test -j"$jobs"
ctest --test-dir build/test --output-on-failure -j"$jobs"

cmake -S . -B build/sanitize -DNALVERO_WERROR=ON -DNALVERO_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug
cmake --build build/sanitize -j"$jobs"
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:strict_string_checks=1
export LSAN_OPTIONS=suppressions=$PWD/tests/support/lsan.supp:print_suppressions=0
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
ctest --test-dir build/sanitize --output-on-failure -j"$jobs"

# The fuzz targets, briefly: a crash or a model difference fails the run.
FUZZ_SECONDS=${FUZZ_SECONDS:-10} JOBS=$jobs fuzz/run.sh
# The fuzz targets' coverage build too, so that it cannot break unseen.
JOBS=$jobs fuzz/coverage.sh
