#!/usr/bin/env bash
# HEIC-to-JPEG conversion of a batch of 12-megapixel photos (4032 by 3024, made once with ffmpeg
# and heif-enc, 6-7 MB each, grainier than a phone's 2-4 MB, kept in the build folder) the way a
# rename converts them, beside heif-convert (libheif-examples, JPEG quality 90) run `nproc` at a
# time over the same files; rounds alternate, each side's median and the ratio are printed with
# the machine's load, since the machine may be shared.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${QVX_BENCH_BUILD_DIR:-$root/build-bench}"
cores="$(nproc)"
count="${QVX_BENCH_HEIC_COUNT:-$((cores * 6))}"
rounds="${QVX_BENCH_HEIC_ROUNDS:-3}"
corpus="$build/bench-data/heic-12mp"
mkdir -p "$corpus"

# A photo's worth of detail: a test picture with grain and a hue of its own, as a phone's noise
# and colours keep the coder from a shortcut.
make_photo() {
  local i="$1" f="$corpus/photo-$1.heic"
  [ -s "$f" ] && return 0
  ffmpeg -loglevel error -y -f lavfi -i "testsrc2=size=4032x3024:rate=1" \
    -vf "noise=alls=$((10 + i % 20)):allf=t+u,hue=h=$((i * 37 % 360))" -frames:v 1 \
    "$corpus/photo-$i.png"
  heif-enc -q 70 -o "$f" "$corpus/photo-$i.png" >/dev/null
  rm -f "$corpus/photo-$i.png"
}
export -f make_photo
export corpus
# Encoding a 12 MP HEIC takes minutes on a busy machine: a few distinct photos are made, and the
# batch repeats them as files of their own (a conversion costs the same whatever came before).
distinct="${QVX_BENCH_HEIC_DISTINCT:-4}"
seq 1 "$distinct" | xargs -P "$cores" -I{} bash -c 'make_photo {}'
files=()
for i in $(seq 1 "$count"); do
  f="$corpus/batch-$i.heic"
  [ -s "$f" ] || cp "$corpus/photo-$(((i - 1) % distinct + 1)).heic" "$f"
  files+=("$f")
done

ours_out="$(mktemp -d "$build/heic-ours.XXXXXX")"
peer_out="$(mktemp -d "$build/heic-peer.XXXXXX")"
trap 'rm -rf "$ours_out" "$peer_out"' EXIT

ours_times=()
peer_times=()
most=0
for r in $(seq 1 "$rounds"); do
  rm -f "$ours_out"/* "$peer_out"/*
  read -r n s m < <("$build/bench/heic_convert_bench" "$ours_out" "${files[@]}")
  ours_times+=("$s")
  most="$m"
  start=$(date +%s.%N)
  printf '%s\n' "${files[@]}" |
    xargs -P "$cores" -I{} sh -c 'heif-convert --quiet -q 90 "$1" "$2/$(basename "${1%.heic}").jpg" >/dev/null' _ {} "$peer_out"
  end=$(date +%s.%N)
  peer_times+=("$(awk -v a="$start" -v b="$end" 'BEGIN { printf "%.6f", b - a }')")
  echo "round $r: quonderavelix ${ours_times[-1]} s, heif-convert x$cores ${peer_times[-1]} s"
done

median() { printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
a="$(median "${ours_times[@]}")"
b="$(median "${peer_times[@]}")"
awk -v n="$count" -v a="$a" -v b="$b" -v c="$cores" -v m="$most" -v load="$(cut -d' ' -f1-3 /proc/loadavg)" 'BEGIN {
  printf "heic->jpeg, %d files of 12 MP, %d cores, load average %s\n", n, c, load
  printf "  quonderavelix          : %7.2f s (median), %5.2f conversions/s, %d at once at most\n", a, n / a, m
  printf "  heif-convert, %d at once: %7.2f s (median), %5.2f conversions/s\n", c, b, n / b
  printf "  ratio (ours / heif-convert time): %.2f\n", a / b
}'
