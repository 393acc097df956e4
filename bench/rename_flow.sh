#!/usr/bin/env bash
# Open, scan, prepare, apply (in place, into year/month folders) and undo of a generated camera
# folder of 100,000 files through the commands, against the naming engine's own calls for the
# same work on the same folder.
set -euo pipefail
build="${QVX_BENCH_BUILD_DIR:?}"
"$build/bench/rename_flow_bench" --dir "$build/bench-data/rename-flow" --files "${QVX_BENCH_FILES:-100000}"
