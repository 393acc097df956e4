#!/usr/bin/env bash
# Capture dates over a generated folder of realistic files (about 1,000 by default: 12 MP
# photos, 1080p clips, screenshot-sized PNGs with and without EXIF, ...), one sub-folder per
# kind. Per kind, warm and cold (each file's cached pages dropped): read_capture_date against
# its floor (open, one pread of the bytes our reader read, close) and against
# `exiftool -fast -q -s -DateTimeOriginal -CreateDate -r` (-fast still reads a movie header
# after the media data; -fast2 stops there and dates no such video), as ratios; and the preads
# and bytes our reader asks for per file.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${QVX_BENCH_BUILD_DIR:-$root/build-bench}"
count="${QVX_BENCH_CAPTURE_FILES:-1000}"
corpus="$build/capture-corpus"
bench="$build/bench/capture_dates_bench"

if [ ! -f "$corpus/complete-v2-$count" ]; then
  echo "making about $count files (once; kept in $corpus)"
  rm -rf "$corpus"  # the benchmark's own scratch folder
  "$root/qvx-core/metadata/testing/make-corpus" --bench "$count" "$corpus"
  touch "$corpus/complete-v2-$count"
fi
files="$corpus/files"
echo "folder: $(find "$files" -type f | wc -l) files, $(du -sh "$files" | cut -f1)"

# The benchmark warms the bytes it times with an untimed pass of its own.
ours="$("$bench" "$files")"
echo "ours against the floor, warm | cold (microseconds per file; preads and bytes per file):"
echo "$ours"

exiftool_seconds() {  # folder
  local start end
  start=$(date +%s.%N)
  exiftool -fast -q -s -DateTimeOriginal -CreateDate -r "$1" >/dev/null || true
  end=$(date +%s.%N)
  echo "$start $end" | awk '{ printf "%.6f", $2 - $1 }'
}

echo
echo "read_capture_date against exiftool -fast (microseconds per file; ratio = ours / exiftool):"
printf '%-16s %10s %10s %8s %10s %10s %8s\n' kind warm_ours warm_exift ratio cold_ours \
  cold_exift ratio
echo "$ours" | tail -n +2 | tr -d "|" | while read -r kind n _ _ _ _ warm _ _ _ cold _; do
  find "$files/$kind" -type f -print0 | xargs -0 cat >/dev/null
  w=$(exiftool_seconds "$files/$kind")
  "$bench" --evict "$files/$kind"
  c=$(exiftool_seconds "$files/$kind")
  awk -v k="$kind" -v n="$n" -v w="$w" -v c="$c" -v ow="$warm" -v oc="$cold" 'BEGIN {
    ew = w / n * 1e6; ec = c / n * 1e6
    printf "%-16s %10.1f %10.1f %8.4f %10.1f %10.1f %8.4f\n", k, ow, ew, ow / ew, oc, ec, oc / ec
  }'
done
