#!/usr/bin/env bash
# Planning a drive copy of 4,000 files of one name, against the download planner on the same
# names in the same run.
set -euo pipefail
build="${QVX_BENCH_BUILD_DIR:?}"
cd "$build"
"$build/bench/copy_plan_bench" --benchmark_min_time=0.5
