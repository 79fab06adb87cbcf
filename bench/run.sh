#!/usr/bin/env bash
# Builds the benchmarks and prints records per second through the decoder and
# instructions per record (callgrind, so the count does not depend on the load).
set -euo pipefail
cd "$(dirname "$0")/.."
cmake -S . -B build/bench -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build/bench -j"${JOBS:-$(nproc)}" --target bench_decoder bench_decoder_count bench_injection bench_huge_line >/dev/null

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
