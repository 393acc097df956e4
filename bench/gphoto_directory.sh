#!/usr/bin/env bash
# Phones through libgphoto2: listing and downloading 5,000 files of a folder presented as a
# camera by the directory driver, against the gphoto2 command line on the same folder.
set -euo pipefail
build="${QVX_BENCH_BUILD_DIR:?}"
"$build/bench/gphoto_directory_bench" --dir "$build/bench-data/gphoto-directory" --files 5000
