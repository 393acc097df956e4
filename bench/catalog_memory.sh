#!/usr/bin/env bash
# The catalogue of a phone of 20,000 photos (QVX_CATALOG_WINDOW_FILES) in the shipped window
# (catalog_memory.mjs): growth of the peak memory of the desktop program and of its web process
# over an empty folder, beside `gphoto2 --list-files`. It drives the window through WebKit's
# WebDriver, which only the test build's program (QVX_TEST_BUILD_DIR, default build/) accepts.
# Then the peak memory of a catalogue of 160,000 files (QVX_CATALOG_BENCH_FILES) through the
# device flow and the catalogue commands, the page asking for the rows in view and selecting all,
# beside the same catalogue sent as one whole-list answer, each in its own process.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${QVX_BENCH_BUILD_DIR:?}"
tests="${QVX_TEST_BUILD_DIR:-$root/build}"
if [ -x "$tests/app/quonderavelix" ] && command -v WebKitWebDriver >/dev/null && command -v Xvfb >/dev/null; then
  QVX_DESKTOP_BIN="$tests/app/quonderavelix" node "$root/bench/catalog_memory.mjs" \
    --files "${QVX_CATALOG_WINDOW_FILES:-20000}" --rounds 3 --dir "$build/bench-data/catalog-window"
else
  echo "catalog_memory: the window was not measured: no test build at $tests, or no WebKitWebDriver/Xvfb"
fi
files="${QVX_CATALOG_BENCH_FILES:-160000}"
"$build/bench/catalog_memory_bench" --dir "$build/bench-data/catalog-memory" --files "$files"
"$build/bench/catalog_memory_bench" --dir "$build/bench-data/catalog-memory" --files "$files" --whole
