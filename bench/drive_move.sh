#!/usr/bin/env bash
# A drive copy with "delete after" against `cp -a` + `sync` + `rm -r` on the same files in the
# same rounds: 20,000 files (QVX_MOVE_BENCH_FILES) of 50-500 KB, or 2-8 MB with QVX_MOVE_BENCH_SIZES=phone, on the disk of the build folder.
# The master set stays in the build folder between runs; each run's copies are removed.
set -euo pipefail
build="${QVX_BENCH_BUILD_DIR:?}"
sizes="${QVX_MOVE_BENCH_SIZES:-small}"   # small: 50-500 KB; phone: 2-8 MB
scratch="$build/bench-scratch/${sizes}/drive_move"
mkdir -p "$scratch"
"$build/bench/drive_move_bench" --dir "$scratch" --files "${QVX_MOVE_BENCH_FILES:-20000}" \
  --rounds "${QVX_MOVE_BENCH_ROUNDS:-5}" --sizes "$sizes"
