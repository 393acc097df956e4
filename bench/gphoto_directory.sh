#!/usr/bin/env bash
# Phones through libgphoto2's directory driver: listing 5,000 files, and downloads of photos of
# the sizes phones take and of videos by the application itself (its HTTP host), each against
# the gphoto2 command line on the same folder.
set -euo pipefail
build="${QVX_BENCH_BUILD_DIR:?}"
"$build/bench/gphoto_directory_bench" --dir "$build/bench-data/gphoto-directory" --files 5000 \
  --host "$build/app/quonderavelix-http"
