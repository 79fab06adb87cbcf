#!/usr/bin/env bash
# Builds the driver and the device simulator and runs them together: the
# simulator plays the device on a pseudo-terminal, which the driver lists as
# COM1. The driver runs from a program folder and with a config folder of the
# demo's own, both temporary, so it starts as a first run and reads or writes
# nothing of the user's.
#
# On an X desktop everything runs inside a window of its own, a nested X
# server (Xephyr) with a tray host: the simulated head moves that window's
# pointer and the simulated eyes click inside it, while the user's own mouse
# stays theirs. Without one the driver runs on an Xvfb of its own; the demo
# answers the welcome, presses "Start" and says what it saw.
#   JOBS               how many build jobs at once (default: all processors)
#   NALVERO_BUILD_DIR  run the programs of this build folder, already built
set -euo pipefail
if [ -n "${NALVERO_BUILD_DIR:-}" ]; then
  build=$(cd "$NALVERO_BUILD_DIR" && pwd)
fi
cd "$(dirname "$0")/.."

if [ -z "${NALVERO_BUILD_DIR:-}" ]; then
  build=build/demo
  scripts/install-deps.sh
  cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
  cmake --build "$build" -j"${JOBS:-$(nproc)}" --target nalvero devsim
fi
devsim=$build/tools/devsim/devsim
work=$(mktemp -d -t nalvero-demo.XXXXXX)
pids=()

cleanup() {
  for pid in "${pids[@]}"; do
    kill "$pid" 2>/dev/null || true
  done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 129' HUP
trap 'exit 130' INT
trap 'exit 143' TERM

# The program folder, laid out as an install lays it out.
cmake --install "$build" --prefix "$work/program" >/dev/null
mkdir "$work/config"
mkdir -m 700 "$work/runtime"
echo "demo: program folder $work/program (removed at the end)"

# Waits up to ten seconds for the file $1 to have content.
wait_for_file() {
  for _ in $(seq 100); do
    [ -s "$1" ] && return 0
    sleep 0.1
  done
  return 1
}

start_devsim() {
  "$devsim" --program-dir "$work/program" --blink-every 3 --log-frames >"$work/devsim.log" 2>&1 &
  pids+=($!)
  wait_for_file "$work/program/nalvero.ports" || { echo "demo: the simulator did not start"; cat "$work/devsim.log"; exit 1; }
  echo "demo: simulated device on $(sed -n 's/^port //p' "$work/devsim.log" | head -n1), listed as COM1"
}

# Starts an X server of the demo's own (the command and its options in "$@"),
# which picks a free display number itself; sets `display` to it and
# `x_server` to its process.
start_x_server() {
  : >"$work/display"
  "$@" -displayfd 3 -nolisten tcp 3>"$work/display" >"$work/x.log" 2>&1 &
  x_server=$!
  pids+=($x_server)
  wait_for_file "$work/display" || { echo "demo: $1 did not start"; cat "$work/x.log"; exit 1; }
  display=":$(head -n1 "$work/display")"
}

# What the demo's programs see: only the demo's display and folders (the
# driver keeps its one-driver lock in the runtime folder). The
# session bus address can never be reached, so nothing on the user's bus
# (their panel's tray, say) sees the demo and no bus is started for it.
demo_env=(env -u WAYLAND_DISPLAY DBUS_SESSION_BUS_ADDRESS=unix:path=/dev/null/no-session-bus NO_AT_BRIDGE=1
  XDG_SESSION_TYPE=x11 QT_QPA_PLATFORM=xcb "XDG_CONFIG_HOME=$work/config" "XDG_RUNTIME_DIR=$work/runtime")

if [ -n "${DISPLAY:-}" ]; then
  # The software cursor draws the nested pointer into the window, where the
  # user sees it move; no grab, so the user's keyboard and mouse stay free.
  start_x_server Xephyr -screen 1024x768 -title "Nalvero demo" -no-host-grab -sw-cursor -noreset
  nested=$display
  # The driver falls back to /dev/uinput, which moves the user's own
  # pointer, when it cannot use XTEST: make sure it can.
  if ! xdpyinfo -display "$nested" -queryExtensions | grep -w XTEST >/dev/null; then
    echo "demo: the nested display has no XTEST extension; stopping rather than moving your own pointer"
    exit 1
  fi
  echo "demo: nested display $nested in the window \"Nalvero demo\" on your desktop"
  "${demo_env[@]}" DISPLAY="$nested" trayer --edge bottom >"$work/trayer.log" 2>&1 &
  pids+=($!)
  start_devsim
  "${demo_env[@]}" DISPLAY="$nested" "$work/program/nalvero.bin" >"$work/driver.log" 2>&1 &
  driver=$!
  pids+=($driver)
  echo "demo: in that window the driver welcomes its first run: press OK, then \"Start\";"
  echo "      the simulated head then sweeps the window's pointer and blinks click inside it."
  echo "      Close the window (or press Ctrl+C here) to end the demo."
  wait -n "$x_server" "$driver" || true
  echo "demo: ended"
  exit 0
fi

# No desktop: the driver on an Xvfb of its own.
echo "demo: no X desktop here; running the driver on an Xvfb of its own"
start_devsim
start_x_server Xvfb -screen 0 1280x800x24
export DISPLAY=$display

"${demo_env[@]}" "$work/program/nalvero.bin" >"$work/driver.log" 2>&1 &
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
