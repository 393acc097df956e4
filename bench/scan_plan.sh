#!/usr/bin/env bash
# The folder scan, rename plan and collision check over a generated folder of 100,000 files,
# against a bare walk of the same folder (list, stat, header read, one lstat per target).
set -euo pipefail
build="${QVX_BENCH_BUILD_DIR:?}"
"$build/bench/scan_plan_bench" --dir "$build/bench-data/scan-plan" --files "${QVX_BENCH_FILES:-100000}"
