#!/usr/bin/env bash
# The first drive copy right after a scan, in the desktop program as a user makes it, against
# `cp -a` + `sync -f` of the destination (bench/first_copy_after_scan.mjs). The folder read as a
# drive holds QVX_FIRST_COPY_PHOTOS (default 120) real JPEG photos of 2-8 MB with capture dates
# and QVX_FIRST_COPY_VIDEOS (default 2) real 40 MB videos, made once with ffmpeg and exiftool and
# kept in the build folder between runs. QVX_FIRST_COPY_ROUNDS rounds (default 4).
set -euo pipefail
build="${QVX_BENCH_BUILD_DIR:?}"
root="$(cd "$(dirname "$0")/.." && pwd)"
for tool in node ffmpeg exiftool Xvfb WebKitWebDriver; do
  command -v "$tool" >/dev/null || { echo "first copy after a scan: left out ($tool is missing)"; exit 0; }
done
photos="${QVX_FIRST_COPY_PHOTOS:-120}"
videos="${QVX_FIRST_COPY_VIDEOS:-2}"
data="$build/bench-data/first-copy"
base="$data/base"
source="$data/card-$photos-$videos"
mkdir -p "$base"

# Noise-rich pictures compress like camera photos: 2.3, 3.3, 6.3 and 8.3 MB.
make_photo() {  # name size quality date
  [ -s "$base/$1.jpg" ] && return
  ffmpeg -loglevel error -f lavfi \
    -i "nullsrc=s=$2,geq=lum='random(1)*70+X/50':cb='128+random(2)*10':cr=128" \
    -frames:v 1 -q:v "$3" -y "$base/$1.tmp.jpg"
  exiftool -q -overwrite_original "-DateTimeOriginal=$4" "$base/$1.tmp.jpg"
  mv "$base/$1.tmp.jpg" "$base/$1.jpg"
}
make_photo a 2400x1800 2 "2024:07:01 10:00:00"
make_photo b 3200x2400 3 "2024:07:02 11:00:00"
make_photo c 4000x3000 2 "2024:07:03 12:00:00"
make_photo d 4600x3450 2 "2024:07:04 13:00:00"
if [ ! -s "$base/v.mp4" ]; then
  ffmpeg -loglevel error -f lavfi -i testsrc2=size=1920x1080:rate=30 -f lavfi -i anoisesrc=d=20 \
    -t 20 -c:v libx264 -preset ultrafast -b:v 16M -c:a aac -shortest -y "$base/v.tmp.mp4"
  mv "$base/v.tmp.mp4" "$base/v.mp4"
fi

if [ ! -d "$source" ]; then
  mkdir -p "$source.tmp"
  for i in $(seq 0 $((photos - 1))); do
    pick=$(( (i * 7) % 4 ))
    names=(a b c d)
    cp "$base/${names[$pick]}.jpg" "$source.tmp/IMG_$((20240000 + i)).jpg"
  done
  for i in $(seq 0 $((videos - 1))); do
    cp "$base/v.mp4" "$source.tmp/VID_$((20240000 + i)).mp4"
  done
  mv "$source.tmp" "$source"
fi

QVX_DESKTOP_BIN="${QVX_DESKTOP_BIN:-$build/app/quonderavelix}" QVX_WEBDRIVER="$(command -v WebKitWebDriver)" \
  QVX_DESKTOP_SCRATCH="$build/bench-scratch/first-copy-desktop" \
  node "$root/bench/first_copy_after_scan.mjs" --source "$source" \
  --dir "$build/bench-scratch/first-copy" --rounds "${QVX_FIRST_COPY_ROUNDS:-4}"
