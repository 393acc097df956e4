#!/usr/bin/env bash
# The device layer: listing a large simulated phone and reading files through both providers,
# each beside its baseline measured in the same run.
set -euo pipefail
build="${QVX_BENCH_BUILD_DIR:?}"
cd "$build"
"$build/bench/device_bench" --benchmark_min_time=0.5
