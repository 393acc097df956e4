#!/usr/bin/env bash
# "Delete after" on a full phone: a download with deletion of 200 photos out of a camera folder
# of 20,000 and out of one of 500, over libgphoto2's PTP driver (the virtual phone of the tests),
# per file against gphoto2 on the same folder in the same rounds.
set -euo pipefail
build="${QVX_BENCH_BUILD_DIR:?}"
"$build/bench/delete_after_bench" --dir "$build/bench-data/delete-after"
