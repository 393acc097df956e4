#!/usr/bin/env bash
# A drive copy with "delete after", run by the application's HTTP host as its page drives it,
# against `cp -a` + `sync -f` + `rm -r` on the same files in the same rounds, or, made again over
# copies already there, against
# `rsync -a --checksum --remove-source-files`: 20,000 files (QVX_MOVE_BENCH_FILES; 2,000 from a
# card) of 50-500 KB, or 2-8 MB with QVX_MOVE_BENCH_SIZES=phone, moved to the disk of the build
# folder.
#   QVX_MOVE_BENCH_CACHE=cold   every cache dropped before each side (needs root)
#   QVX_MOVE_BENCH_CARD=fat32|exfat   the source on a FUSE FAT32 or exFAT card (an image on a
#                                      loop device; needs root, fusefat, exfat-fuse)
#   QVX_MOVE_BENCH_MODE=again   the move made again over copies already at the destination
# The master set stays in the build folder between runs; each run's copies are removed.
set -euo pipefail
build="${QVX_BENCH_BUILD_DIR:?}"
sizes="${QVX_MOVE_BENCH_SIZES:-small}"   # small: 50-500 KB; phone: 2-8 MB
card="${QVX_MOVE_BENCH_CARD:-none}"
files_default=20000
[ "$card" = none ] || files_default=2000
scratch="$build/bench-scratch/${sizes}/drive_move"
mkdir -p "$scratch"
"$build/bench/drive_move_bench" --dir "$scratch" --host "$build/app/quonderavelix-http" \
  --files "${QVX_MOVE_BENCH_FILES:-$files_default}" \
  --rounds "${QVX_MOVE_BENCH_ROUNDS:-5}" --sizes "$sizes" --cache "${QVX_MOVE_BENCH_CACHE:-warm}" \
  --card "$card" --mode "${QVX_MOVE_BENCH_MODE:-first}"
