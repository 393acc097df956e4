#!/usr/bin/env bash
# A drive copy with "delete after" against `cp -a` + `sync` + `rm -r` on the same files in the
# same rounds: 20,000 files of 50-500 KB (QVX_MOVE_BENCH_FILES) on the disk of the build folder.
# The master set stays in the build folder between runs; each run's copies are removed.
set -euo pipefail
build="${QVX_BENCH_BUILD_DIR:?}"
scratch="$build/bench-scratch/drive_move"
mkdir -p "$scratch"
"$build/bench/drive_move_bench" --dir "$scratch" --files "${QVX_MOVE_BENCH_FILES:-20000}" \
  --rounds "${QVX_MOVE_BENCH_ROUNDS:-5}"
