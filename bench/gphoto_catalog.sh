#!/usr/bin/env bash
# The catalogue of 20,000 photos (QVX_GPHOTO_CATALOG_FILES) through libgphoto2's directory
# driver: peak memory over an empty folder, beside `gphoto2 --list-files`, each in its own process.
# Two layouts: a camera's folders of 1,000 photos each, and all of them in one folder, as an
# Android phone keeps its camera roll (the library then holds the whole folder's listing at once).
set -euo pipefail
build="${QVX_BENCH_BUILD_DIR:?}"
files="${QVX_GPHOTO_CATALOG_FILES:-20000}"
"$build/bench/gphoto_catalog_bench" --dir "$build/bench-data/gphoto-catalog" \
  --files "$files" --per-folder 1000
"$build/bench/gphoto_catalog_bench" --dir "$build/bench-data/gphoto-catalog-one-folder" \
  --files "$files" --per-folder "$files"
