#!/usr/bin/env bash
# Drive copy of 20 large videos of 100-300 MB (QVX_COPY_BENCH_VIDEOS), cold cache, against
# `cp -a` + `sync`, five rounds alternating, each side in its own process (wall, CPU, peak memory).
# The set stays in the build folder between runs (about 4 GB), the copies are removed.
set -euo pipefail
build="${QVX_BENCH_BUILD_DIR:?}"
scratch="$build/bench-scratch/copy_speed"
mkdir -p "$scratch"
"$build/bench/copy_speed_bench" --dir "$scratch" --small 0 --large 0 --cache cold \
  --videos "${QVX_COPY_BENCH_VIDEOS:-20}" --rounds "${QVX_COPY_BENCH_ROUNDS:-5}"
