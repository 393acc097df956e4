#!/usr/bin/env bash
# The device watcher at rest: CPU of the watcher loop with no phone, against the old way of
# asking libgphoto2 on every round, in the same run.
set -euo pipefail
build="${QVX_BENCH_BUILD_DIR:?}"
"$build/bench/device_watch_bench" --rounds 20
