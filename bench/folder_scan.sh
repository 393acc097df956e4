#!/usr/bin/env bash
# qvx_folder_scan to its done event over a generated camera folder of 100,000 files, through
# the dispatcher and the headless host, against the naming engine's scan alone; then the
# latency of qvx_review_set_checked at that size; then the peak memory of a process that does
# nothing but one such scan, beside the goal.
set -euo pipefail
build="${QVX_BENCH_BUILD_DIR:?}"
"$build/bench/folder_scan_bench" --dir "$build/bench-data/folder-scan" --files "${QVX_BENCH_FILES:-100000}"
"$build/bench/folder_scan_bench" --dir "$build/bench-data/folder-scan" --files "${QVX_BENCH_FILES:-100000}" --peak
