#!/usr/bin/env bash
# The catalogue of 20,000 photos (QVX_GPHOTO_CATALOG_FILES) through libgphoto2's directory
# driver: peak memory over an empty folder, beside `gphoto2 --list-files`, each in its own process.
set -euo pipefail
build="${QVX_BENCH_BUILD_DIR:?}"
"$build/bench/gphoto_catalog_bench" --dir "$build/bench-data/gphoto-catalog" \
  --files "${QVX_GPHOTO_CATALOG_FILES:-20000}"
