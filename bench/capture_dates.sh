#!/usr/bin/env bash
# Capture dates over a generated folder of mixed files (10,000 by default), warm cache:
# read_capture_date against `exiftool -fast2 -q -s -DateTimeOriginal -CreateDate -r`, as a
# ratio of files per second, and the bytes our reader reads per file.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${QVX_BENCH_BUILD_DIR:-$root/build-bench}"
count="${QVX_BENCH_CAPTURE_FILES:-10000}"
corpus="$build/capture-corpus"

if [ ! -f "$corpus/complete-$count" ]; then
  echo "making $count files (once; kept in $corpus)"
  rm -rf "$corpus"  # the benchmark's own scratch folder
  "$root/qvx-core/metadata/testing/make-corpus" --bench "$count" "$corpus"
  touch "$corpus/complete-$count"
fi
files="$corpus/files"
echo "folder: $count files, $(du -sh "$files" | cut -f1)"

# Warm cache: every byte of the folder read once before anything is timed.
find "$files" -type f -print0 | xargs -0 cat >/dev/null

ours="$("$build/bench/capture_dates_bench" "$files")"
echo "$ours" | sed 's/^/ours: /'

start=$(date +%s.%N)
exiftool -fast2 -q -s -DateTimeOriginal -CreateDate -r "$files" >/dev/null
end=$(date +%s.%N)

ours_rate=$(echo "$ours" | awk '$1 == "files_per_second" { print $2 }')
median=$(echo "$ours" | awk '$1 == "bytes_per_file_median" { print $2 }')
awk -v n="$count" -v s="$start" -v e="$end" -v ours="$ours_rate" -v median="$median" 'BEGIN {
  t = e - s; rate = n / t
  printf "exiftool: %.0f files/s (%.2f s)\n", rate, t
  printf "ratio: %.1fx exiftool (goal: at least 50x)\n", ours / rate
  printf "median bytes read per file: %d (goal: under 65536)\n", median
}'
