#!/usr/bin/env bash
# Peak memory of a phone's catalogue of 160,000 files (QVX_CATALOG_BENCH_FILES) through the
# device flow and the catalogue commands, the rows fetched in pages as the page fetches them,
# beside the same catalogue sent as one whole-list answer, each in its own process.
set -euo pipefail
build="${QVX_BENCH_BUILD_DIR:?}"
files="${QVX_CATALOG_BENCH_FILES:-160000}"
"$build/bench/catalog_memory_bench" --dir "$build/bench-data/catalog-memory" --files "$files"
"$build/bench/catalog_memory_bench" --dir "$build/bench-data/catalog-memory" --files "$files" --whole
