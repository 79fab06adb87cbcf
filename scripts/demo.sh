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
cmake --build build/demo -j"${JOBS:-$(nproc)}" --target nalvero devsim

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

start_devsim() {
  "$devsim" --program-dir "$1" --blink-every 3 --log-frames >"$work/devsim.log" 2>&1 &
  pids+=($!)
  for _ in $(seq 100); do
    [ -s "$1/nalvero.ports" ] && break
    sleep 0.1
  done
  [ -s "$1/nalvero.ports" ] || { echo "demo: the simulator did not start"; cat "$work/devsim.log"; exit 1; }
  echo "demo: simulated device on $(sed -n 's/^port //p' "$work/devsim.log" | head -n1), listed as COM1"
}

if [ -n "${DISPLAY:-}" ] || [ -n "${WAYLAND_DISPLAY:-}" ]; then
  start_devsim "$program_dir"
  echo "demo: the driver's window opens (on its first run with a welcome message);"
  echo "      press \"Start\", then watch the version on the \"O Programie\" page; close the window to end"
  "$driver"
  exit 0
fi

# No desktop: a program folder and a config folder of the demo's own, so the
# run starts as a first run and touches nothing of the user's.
echo "demo: no desktop here; running the driver on an Xvfb of its own"
mkdir -p "$work/program" "$work/config"
cp "$driver" "$work/program/nalvero.bin"
start_devsim "$work/program"

exec 3>"$work/display"
Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp >"$work/xvfb.log" 2>&1 &
pids+=($!)
exec 3>&-
for _ in $(seq 100); do
  [ -s "$work/display" ] && break
  sleep 0.1
done
export DISPLAY=":$(head -n1 "$work/display")"
unset DBUS_SESSION_BUS_ADDRESS

XDG_CONFIG_HOME="$work/config" "$work/program/nalvero.bin" >"$work/driver.log" 2>&1 &
pids+=($!)

# Answer the welcome message as a user would, then press Start.
pressed=no
for _ in $(seq 200); do
  grep -q '^ack' "$work/devsim.log" && break
  box=$(xdotool search --onlyvisible --name '^Nalvero$' 2>/dev/null | head -n1 || true)
  if [ -n "$box" ]; then
    echo "demo: the driver welcomes its first run; pressing OK"
    xdotool windowfocus --sync "$box" key Return
  elif [ "$pressed" = no ]; then
    window=$(xdotool search --onlyvisible --name '^Nalvero driver' 2>/dev/null | head -n1 || true)
    if [ -n "$window" ]; then
      xdotool windowfocus --sync "$window" key --clearmodifiers alt+s
      echo "demo: pressed Start in the driver's window"
      pressed=yes
    fi
  fi
  sleep 0.1
done
echo "demo: watching for 5 seconds"
for _ in 1 2 3 4 5; do
  sleep 1
  echo "  pointer: $(xdotool getmouselocation 2>/dev/null | cut -d' ' -f1-2)"
done

log=$work/devsim.log
frames=$(grep -c '^frame ' "$log" || true)
echo "demo: what the device saw and did:"
grep -E '^(request|reply|params|ack|stream|restart|host|hangup)' "$log" | sed 's/^/  /' | head -n 20
echo "  frames streamed: $frames"
if grep -q '^ack' "$log"; then
  echo "demo: the handshake completed and the report stream flows; the driver steers the Xvfb's pointer"
else
  echo "demo: the handshake did not complete"
  exit 1
fi
