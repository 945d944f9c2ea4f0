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
$C "$base" farbfeld:"$out/seed.ff" 2>/dev/null || true
$C "$base" -compress none pbm:"$out/ascii.pbm"
$C "$base" -orient TopLeft "$out/top.tga"
$C "$base" -flip "$out/flip.png"
img2webp -lossless "$base" "$out/flip.png" -o "$out/anim.webp" >/dev/null 2>&1 || true
cwebp -quiet -q 70 "$base" -o "$out/lossy.webp"
cwebp -quiet -lossless "$base" -o "$out/lossless.webp"
exiftool -q -n -Orientation=6 -overwrite_original "$out/seed.jpg" || true
# A three-frame APNG (no packaged tool writes one): red canvas, a blue block
# disposed to transparent, a grey block blended over.
python3 - "$out/anim.png" <<'PY'
import struct, sys, zlib
def chunk(t, d): return struct.pack(">I", len(d)) + t + d + struct.pack(">I", zlib.crc32(t + d))
def rows(w, h, px): return zlib.compress(b"".join(b"\0" + bytes(px) * w for _ in range(h)))
out = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", 8, 6, 8, 6, 0, 0, 0))
out += chunk(b"acTL", struct.pack(">II", 3, 0))
seq = 0
for i, (w, h, x, y, px, dispose, blend) in enumerate([(8, 6, 0, 0, (255, 0, 0, 255), 0, 0),
                                                      (4, 3, 2, 2, (0, 0, 255, 255), 1, 0),
                                                      (2, 2, 6, 4, (128, 128, 128, 128), 0, 1)]):
    out += chunk(b"fcTL", struct.pack(">IIIIIHHBB", seq, w, h, x, y, 5, 100, dispose, blend)); seq += 1
    data = rows(w, h, px)
    if i == 0: out += chunk(b"IDAT", data)
    else: out += chunk(b"fdAT", struct.pack(">I", seq) + data); seq += 1
out += chunk(b"IEND", b"")
open(sys.argv[1], "wb").write(out)
PY
