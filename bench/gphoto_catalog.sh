#!/usr/bin/env bash
# The catalogue of a phone of 20,000 and of 160,000 photos in one folder (QVX_GPHOTO_CATALOG_FILES
# sets the first), read through libgphoto2's directory driver by the real host with its page
# (gphoto_catalog.mjs): growth of the host's peak memory over an empty folder, beside
# `gphoto2 --list-files`. It needs the test build (QVX_TEST_BUILD_DIR, default build/), whose
# quonderavelix-http it runs, and the browser tests' packages. Then the application's catalogue
# alone, in a process of its own that passes events on and lets them go (gphoto_catalog_bench),
# a camera's folders of 1,000 photos each and all of them in one folder.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${QVX_BENCH_BUILD_DIR:?}"
tests="${QVX_TEST_BUILD_DIR:-$root/build}"
files="${QVX_GPHOTO_CATALOG_FILES:-20000}"
if [ -x "$tests/app/quonderavelix-http" ] && bash "$root/tests/browser/install-deps.sh" >/dev/null; then
  for n in "$files" 160000; do
    QVX_HTTP_HOST_BIN="$tests/app/quonderavelix-http" node "$root/bench/gphoto_catalog.mjs" \
      --files "$n" --rounds 3 --dir "$build/bench-data/gphoto-catalog-host"
  done
else
  echo "gphoto_catalog: the real host was not measured: no test build at $tests (scripts/build builds it)"
fi
"$build/bench/gphoto_catalog_bench" --dir "$build/bench-data/gphoto-catalog" \
  --files "$files" --per-folder 1000
"$build/bench/gphoto_catalog_bench" --dir "$build/bench-data/gphoto-catalog-one-folder" \
  --files "$files" --per-folder "$files"
