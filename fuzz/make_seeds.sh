#!/usr/bin/env bash
# Small seed files of every format the road decodes, made by the fixture tools.
set -euo pipefail
out=${1:-corpus}
mkdir -p "$out"
C=/usr/bin/convert
base="$out/base.png"
$C -size 24x16 plasma:fractal -alpha set -channel A -evaluate set 70% +channel "$base"
for ext in png jpg gif tif bmp ico tga pgm ppm pam hdr exr qoi; do
  $C "$base" "$out/seed.$ext" 2>/dev/null || true
done
$C "$base" -depth 16 "$out/seed16.png"
$C "$base" bmp3:"$out/seed3.bmp"
$C "$base" -compress RLE -colors 16 bmp3:"$out/rle.bmp" 2>/dev/null || true
$C -delay 10 "$base" -delay 20 -flip "$base" "$out/anim.gif"
cwebp -quiet -q 70 "$base" -o "$out/lossy.webp"
cwebp -quiet -lossless "$base" -o "$out/lossless.webp"
exiftool -q -n -Orientation=6 -overwrite_original "$out/seed.jpg" || true
