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
unset DISPLAY WAYLAND_DISPLAY DBUS_SESSION_BUS_ADDRESS || true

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
