#!/usr/bin/env bash
# A drive copy made again over files all already at its destination (the check before it, then
# the copy, which finds every file there and copies none) against `rsync -a --checksum`, which
# reads both sides too, on the same files in the same rounds: 20,000 files (QVX_RERUN_BENCH_FILES) of 50-500 KB,
# or 2-8 MB with QVX_RERUN_BENCH_SIZES=phone, on the disk of the build folder. The master set and its copy stay in
# the build folder between runs.
set -euo pipefail
build="${QVX_BENCH_BUILD_DIR:?}"
sizes="${QVX_RERUN_BENCH_SIZES:-small}"   # small: 50-500 KB; phone: 2-8 MB
scratch="$build/bench-scratch/${sizes}/drive_rerun"
mkdir -p "$scratch"
"$build/bench/drive_rerun_bench" --dir "$scratch" --files "${QVX_RERUN_BENCH_FILES:-20000}" \
  --rounds "${QVX_RERUN_BENCH_ROUNDS:-5}" --sizes "$sizes"
