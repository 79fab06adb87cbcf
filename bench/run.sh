#!/usr/bin/env bash
# The benchmarks, built in Release.
#
#   bench/run.sh        records per second through the decoder, a settings line
#                       that does not convert, the cost of one XTest injection,
#                       instructions per record (callgrind)
#   bench/run.sh e2e [options]
#                       the driver end to end beside the floor program and a
#                       bare Qt tray program, on an Xvfb with a tray host of its
#                       own: latency, CPU, instructions, system calls, memory,
#                       start-up; prints the table (about 20 minutes, half of
#                       them the memory stream; the options shorten it)
#   bench/run.sh --help, bench/run.sh e2e --help
#                       this text, or the end-to-end run's options; nothing built
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=${JOBS:-$(nproc)}

usage() {
  sed -n '2,15s/^# \{0,1\}//p' "$0"
}
e2e_usage() {
  cat <<'OPTIONS'
bench/run.sh e2e [options]: the driver, the floor program and a bare Qt tray
program on an Xvfb with the trayer tray host, the device played on a
pseudo-terminal for each. Options (defaults in brackets):
  --phases LIST         which parts run, comma-separated, of
                        startup,latency,stream,syscalls,idle,callgrind [all]
  --runs N              latency runs, frames alternating between the driver
                        and the floor; the table has the median run [5]
  --frames N            frames sent whole in each latency run [2000]
  --paced-frames N      frames sent with the bytes paced as on the wire [2000]
  --starts N            starts of the driver and of the bare program for the
                        start-up time to the tray icon [9]
  --stream-seconds S    the full-rate stream after which resident memory's
                        growth is read [600]
  --cpu-seconds S       the part of the stream over which CPU time per frame
                        is measured [60]
  --strace-frames N     frames counted under strace -c -f for the system calls
                        per frame [1200]
  --callgrind-frames N  frames counted under callgrind for the instructions
                        per frame [400]
  --work DIR            keep the run's files (logs, memory maps) in DIR
                        instead of a temporary folder
For example, a shorter run: bench/run.sh e2e --stream-seconds 60 --runs 2
OPTIONS
}
case ${1:-} in
  -h | --help) usage; exit 0 ;;
esac

if [ "${1:-}" = e2e ]; then
  shift
  for a in "$@"; do
    case $a in -h | --help) e2e_usage; exit 0 ;; esac
  done
  # What the end-to-end run drives the programs with; only what is missing.
  need=()
  for tool in Xvfb:xvfb trayer:trayer valgrind:valgrind callgrind_control:valgrind strace:strace; do
    command -v "${tool%%:*}" >/dev/null || need+=("${tool#*:}")
  done
  if [ ${#need[@]} -gt 0 ]; then
    sudo=()
    if [ "$(id -u)" -ne 0 ]; then
      if ! command -v sudo >/dev/null 2>&1; then
        echo "bench: missing ${need[*]}; there is no sudo here, so install them as root, then run this again:" >&2
        echo "  su -c 'apt-get install --no-install-recommends ${need[*]}'" >&2
        exit 1
      fi
      sudo=(sudo)
    fi
    DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y --no-install-recommends "${need[@]}"
  fi
  cmake -S . -B build/bench -DCMAKE_BUILD_TYPE=Release >/dev/null
  cmake --build build/bench -j"$jobs" --target nalvero bench_floor bench_bare_tray bench_e2e_probe >/dev/null
  unset WAYLAND_DISPLAY DBUS_SESSION_BUS_ADDRESS || true
  exec build/bench/bench/bench_e2e_probe --driver build/bench/app/nalvero.bin \
    --floor build/bench/bench/bench_floor --bare build/bench/bench/bench_bare_tray "$@"
fi

if [ $# -gt 0 ]; then
  echo "bench: unknown argument \"$1\" (bench/run.sh --help tells what it takes)" >&2
  exit 2
fi
cmake -S . -B build/bench -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build/bench -j"$jobs" --target bench_decoder bench_decoder_count bench_injection bench_huge_line >/dev/null

build/bench/bench/bench_decoder --benchmark_min_time=1
# A 1 MB settings line that does not convert: the conversion, and the error
# box's layout with the whole line quoted (as it was) and as it is now.
build/bench/bench/bench_huge_line
# One XTest injection on an Xvfb that the benchmark starts itself.
build/bench/bench/bench_injection --benchmark_min_time=1

count() {
  valgrind --tool=callgrind --callgrind-out-file=/dev/null build/bench/bench/bench_decoder_count "$@" 2>&1 |
    sed -n 's/.*Collected : \([0-9]*\).*/\1/p'
}
small=1000; large=11000
records=$(( (large - small) * 48 ))
a=$(count $small); b=$(count $large)
echo "decoder: instructions per record: $(( (b - a) / records ))  (callgrind, $records records)"
a=$(count $small pointer); b=$(count $large pointer)
frames=$(( records / 4 ))
echo "sensor frame to injection: instructions per sensor-4 record, its frame's decoding included: $(( (b - a) / frames ))  (callgrind, $frames frames)"
