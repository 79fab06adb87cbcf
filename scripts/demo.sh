#!/usr/bin/env bash
# Builds the driver and the device simulator and runs them together: the
# simulator plays the device on a pseudo-terminal, which the driver lists as
# COM1. On a desktop the driver's window opens (press "&Start"). Without one,
# the demo runs the driver on an Xvfb of its own, presses "&Start" for you and
# says what it saw.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh
cmake -S . -B build/demo -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build/demo -j"$(nproc)" --target nalvero devsim

program_dir=build/demo/app
driver=$program_dir/nalvero.bin
devsim=build/demo/tools/devsim/devsim
work=$(mktemp -d)
pids=()

cleanup() {
  for pid in "${pids[@]}"; do
    kill "$pid" 2>/dev/null || true
  done
  wait 2>/dev/null || true
  rm -f "$program_dir/nalvero.ports"
  rm -rf "$work"
}
trap cleanup EXIT

"$devsim" --program-dir "$program_dir" --blink-every 3 --log-frames >"$work/devsim.log" 2>&1 &
pids+=($!)
for _ in $(seq 100); do
  [ -s "$program_dir/nalvero.ports" ] && break
  sleep 0.1
done
[ -s "$program_dir/nalvero.ports" ] || { echo "demo: the simulator did not start"; cat "$work/devsim.log"; exit 1; }
echo "demo: simulated device on $(sed -n 's/^port //p' "$work/devsim.log" | head -n1), listed as COM1"

if [ -n "${DISPLAY:-}" ] || [ -n "${WAYLAND_DISPLAY:-}" ]; then
  echo "demo: the driver's window opens; press \"Start\", close the window to end the demo"
  "$driver"
  exit 0
fi

echo "demo: no desktop here; running the driver on an Xvfb of its own"
exec 3>"$work/display"
Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp >"$work/xvfb.log" 2>&1 &
pids+=($!)
exec 3>&-
for _ in $(seq 100); do
  [ -s "$work/display" ] && break
  sleep 0.1
done
export DISPLAY=":$(head -n1 "$work/display")"

"$driver" >"$work/driver.log" 2>&1 &
pids+=($!)
window=$(timeout 20 xdotool search --sync --name '^Nalvero driver' | head -n1)
xdotool windowfocus --sync "$window"
xdotool key --clearmodifiers alt+s
echo "demo: pressed Start in the driver's window; watching for 5 seconds"
sleep 5

log=$work/devsim.log
frames=$(grep -c '^frame ' "$log" || true)
echo "demo: what the device saw and did:"
grep -E '^(request|reply|params|ack|stream|restart|host|hangup)' "$log" | sed 's/^/  /' | head -n 20
echo "  frames streamed: $frames"
if grep -q '^ack' "$log"; then
  echo "demo: the handshake completed and the report stream flows"
else
  echo "demo: the handshake did not complete"
  exit 1
fi
