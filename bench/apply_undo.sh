#!/usr/bin/env bash
# apply_plan then undo_last_run, with the renamed mark, on 10,000 and 100,000 generated files
# renamed into date sub-folders, against a bare loop of one renameat2 per file and direction.
set -euo pipefail
build="${QVX_BENCH_BUILD_DIR:?}"
"$build/bench/apply_undo_bench" --dir "$build/bench-data/apply-undo" --files 10000 --files 100000
