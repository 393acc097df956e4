#!/usr/bin/env bash
# Drive copy and download against `cp -a` + `sync` on the same generated set, warm and cold.
# QVX_COPY_BENCH_MB sets the set's size (default 768 MB); the set stays in the build folder
# between runs, the copies are removed.
set -euo pipefail
build="${QVX_BENCH_BUILD_DIR:?}"
scratch="$build/bench-scratch/copy_speed"
mkdir -p "$scratch"
"$build/bench/copy_speed_bench" --dir "$scratch" --mb "${QVX_COPY_BENCH_MB:-768}"
