#!/usr/bin/env bash
# The undo of a run that renamed a chain of 5,000 files, with the renamed mark, beside a plain
# loop of one renameat2 per file moving the same files the same way, rounds alternating.
set -euo pipefail
build="${QVX_BENCH_BUILD_DIR:?}"
for mark in on off; do
  "$build/bench/undo_chain_bench" --dir "$build/bench-data/undo-chain" --files 5000 --rounds 15 \
    --mark "$mark"
done
