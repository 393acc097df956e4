#!/usr/bin/env bash
# Phones over libgphoto2's PTP driver: listing 20,000 photos and downloading 2,000 from the
# virtual phone of the tests, and photos of 2 MB and videos downloaded by the application itself
# (its HTTP host), against the gphoto2 command line on the same phone.
set -euo pipefail
build="${QVX_BENCH_BUILD_DIR:?}"
"$build/bench/virtual_phone_bench" --dir "$build/bench-data/virtual-phone" --files 2000 \
  --host "$build/app/quonderavelix-http"
