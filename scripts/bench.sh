#!/usr/bin/env bash
# The benchmark of record: builds the release preset and runs qv001_record,
# which measures qv001 beside its peers (stb_perlin, stb_image,
# stb_image_write, a plain read and a plain loop) in one run, interleaved and
# repeated, and ends with the table of ratios. The output goes to the
# terminal and to build/bench/record.txt. Arguments go to the program:
# --pin=CPU keeps the one-thread work on that core, and Google Benchmark's
# own options apply (--benchmark_filter=load/ for a part). Repetitions:
# QV_BENCH_REPETITIONS (9). A measurement, not a test.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh
cmake --preset release >/dev/null
cmake --build --preset release --target qv001 qv001_record
mkdir -p build/bench
build/release/bin/qv001_record --benchmark_repetitions="${QV_BENCH_REPETITIONS:-9}" \
    --benchmark_enable_random_interleaving=true --benchmark_report_aggregates_only=true \
    --benchmark_color=false "$@" | tee build/bench/record.txt
