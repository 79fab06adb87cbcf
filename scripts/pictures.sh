#!/usr/bin/env bash
# Draws the pictures of the window in docs/pictures anew: builds the program
# and its window test, which runs the window on an Xvfb of its own with the
# IceWM window manager and saves a picture of each page on the way.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh

jobs=${JOBS:-$(nproc)}
unset DISPLAY WAYLAND_DISPLAY DBUS_SESSION_BUS_ADDRESS || true

cmake -S . -B build/pictures -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build/pictures -j"$jobs" --target app_window_x11_test window_pictures
mkdir -p docs/pictures
NALVERO_PICTURES_DIR="$PWD/docs/pictures" build/pictures/tests/app/app_window_x11_test
ls -l docs/pictures
