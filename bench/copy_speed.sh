#!/usr/bin/env bash
# Drive copy and download against `cp -a` + `sync` on the same generated sets, warm and cold:
# 20,000 small files (QVX_COPY_BENCH_SMALL) and a large set of QVX_COPY_BENCH_MB megabytes
# (default 768). The sets stay in the build folder between runs, the copies are removed.
set -euo pipefail
build="${QVX_BENCH_BUILD_DIR:?}"
scratch="$build/bench-scratch/copy_speed"
mkdir -p "$scratch"
"$build/bench/copy_speed_bench" --dir "$scratch" --mb "${QVX_COPY_BENCH_MB:-768}" \
  --small "${QVX_COPY_BENCH_SMALL:-20000}"
