#!/usr/bin/env bash
# A read-through of a phone of 20,000 photos with pictures (QVX_SCROLL_FILES) in the shipped
# window (scroll_memory.mjs): peak memory of the desktop program and of its web process before
# any scroll and after reading the list through a screen at a time, each over an empty phone
# read the same way, in the same run. It drives the window through WebKit's WebDriver, which
# only the test build's program (QVX_TEST_BUILD_DIR, default build/) accepts.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${QVX_BENCH_BUILD_DIR:?}"
tests="${QVX_TEST_BUILD_DIR:-$root/build}"
for tool in node ffmpeg exiftool Xvfb WebKitWebDriver; do
  if ! command -v "$tool" >/dev/null; then
    echo "scroll_memory: not measured: $tool is missing"
    exit 0
  fi
done
if [ ! -x "$tests/app/quonderavelix" ]; then
  echo "scroll_memory: not measured: no test build at $tests"
  exit 0
fi
QVX_DESKTOP_BIN="$tests/app/quonderavelix" node "$root/bench/scroll_memory.mjs" \
  --files "${QVX_SCROLL_FILES:-20000}" --rounds "${QVX_SCROLL_ROUNDS:-1}" --dir "$build/bench-data/scroll-memory"
