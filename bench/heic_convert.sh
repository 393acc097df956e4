#!/usr/bin/env bash
# HEIC-to-JPEG conversions per second on 12-megapixel photos (4032 by 3024): our converter
# against heif-convert (libheif-examples, one process per file, JPEG quality 90), same files,
# same run. The photos are made once with ffmpeg and heif-enc and kept in the build folder.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${QVX_BENCH_BUILD_DIR:-$root/build-bench}"
count="${QVX_BENCH_HEIC_COUNT:-6}"
corpus="$build/bench-data/heic-12mp"
mkdir -p "$corpus"

for i in $(seq 1 "$count"); do
  f="$corpus/photo-$i.heic"
  [ -s "$f" ] && continue
  ffmpeg -loglevel error -y -f lavfi -i "testsrc2=size=4032x3024:rate=1" \
    -vf "noise=alls=$((10 + i)):allf=u,hue=h=$((i * 40))" -frames:v 1 "$corpus/photo-$i.png"
  heif-enc -q 70 -o "$f" "$corpus/photo-$i.png" >/dev/null
  rm -f "$corpus/photo-$i.png"
done

ours_out="$(mktemp -d "$build/heic-ours.XXXXXX")"
peer_out="$(mktemp -d "$build/heic-peer.XXXXXX")"
trap 'rm -rf "$ours_out" "$peer_out"' EXIT

read -r n ours_s < <("$build/bench/heic_convert_bench" "$ours_out" "$corpus"/photo-*.heic)

start=$(date +%s.%N)
for f in "$corpus"/photo-*.heic; do
  heif-convert --quiet -q 90 "$f" "$peer_out/$(basename "${f%.heic}").jpg" >/dev/null
done
end=$(date +%s.%N)

awk -v n="$n" -v a="$ours_s" -v start="$start" -v end="$end" 'BEGIN {
  b = end - start
  printf "heic->jpeg, %d files of 12 MP\n", n
  printf "  quonderavelix: %6.2f conversions/s (%.2f s)\n", n / a, a
  printf "  heif-convert : %6.2f conversions/s (%.2f s)\n", n / b, b
  printf "  ratio (ours / heif-convert): %.2f\n", (n / a) / (n / b)
}'
