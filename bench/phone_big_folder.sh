#!/usr/bin/env bash
# A phone with one camera folder of 40,000 photos (QVX_BIG_FOLDER_FILES sets another size) over
# libgphoto2's PTP driver, through the application's HTTP host, beside gphoto2 on the same phone:
# "delete after" of 100 photos to the download's end, the catalogue's memory, and the folder's
# read beside 2 x nproc busy loops.
set -euo pipefail
build="${QVX_BENCH_BUILD_DIR:?}"
files="${QVX_BIG_FOLDER_FILES:-40000}"
"$build/bench/phone_big_folder_bench" --dir "$build/bench-data/phone-big-folder" \
  --host "$build/app/quonderavelix-http" --files "$files" --rounds 3
"$build/bench/phone_big_folder_bench" --dir "$build/bench-data/phone-big-folder" \
  --host "$build/app/quonderavelix-http" --files "$files" --rounds 2 --busy
