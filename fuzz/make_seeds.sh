#!/usr/bin/env bash
# Small seed files of every format the road decodes: ImageMagick, cwebp and
# img2webp write what they have a coder for, the writers below what they do
# not (QOI, Farbfeld, the TGA variants, an APNG). Every seed is checked to
# be the format its name says; one that is not fails the script.
#
# A format without a signature (TGA) is known by its name, so its seeds are
# harness inputs "NAME\0BYTES" named NAME.named (see raster_fuzz.cpp); the
# file NAME itself is left in the work folder only.
set -euo pipefail
out=${1:-corpus}
mkdir -p "$out"
out=$(cd "$out" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
C=/usr/bin/convert
base="$work/base.png"
$C -size 24x16 plasma:fractal -alpha set -channel A -evaluate set 70% +channel "$base"
$C "$base" -depth 8 rgba:"$work/base.rgba"
for ext in png jpg gif tif bmp ico pgm ppm pam hdr exr; do
  $C "$base" "$out/seed.$ext"
done
$C "$base" -depth 16 "$out/seed16.png"
$C "$base" bmp3:"$out/seed3.bmp"
$C "$base" -type Palette -compress RLE bmp3:"$out/rle.bmp"
$C -size 256x256 gradient:red-blue -define icon:auto-resize=256 "$out/png-inside.ico"
$C -delay 10 "$base" -delay 20 -flip "$base" "$out/anim.gif"
$C "$base" -compress none pbm:"$out/ascii.pbm"
$C "$base" -flip "$work/flip.png"
$C "$base" -colorspace Lab "$out/lab.tif"
$C "$base" -depth 16 -colorspace Lab "$out/lab16.tif"
img2webp -lossless "$base" "$work/flip.png" -o "$out/anim.webp" >/dev/null 2>&1
cwebp -quiet -q 70 "$base" -o "$out/lossy.webp"
cwebp -quiet -lossless "$base" -o "$out/lossless.webp"
exiftool -q -n -Orientation=6 -overwrite_original "$out/seed.jpg"

python3 - "$work" "$out" 24 16 <<'PY'
import struct, sys, zlib
work, out, w, h = sys.argv[1], sys.argv[2], int(sys.argv[3]), int(sys.argv[4])
rgba = open(f"{work}/base.rgba", "rb").read()
px = [tuple(rgba[i:i + 4]) for i in range(0, len(rgba), 4)]
assert len(px) == w * h

def farbfeld(pixels):
    body = b"".join(struct.pack(">HHHH", *(c * 257 for c in p)) for p in pixels)
    return b"farbfeld" + struct.pack(">II", w, h) + body

def qoi(pixels, channels):
    # The format's own encoder: index, difference, luma, run and literal ops.
    data = bytearray(b"qoif" + struct.pack(">IIBB", w, h, channels, 0))
    index = [(0, 0, 0, 0)] * 64
    prev, run = (0, 0, 0, 255), 0
    for i, p in enumerate(pixels):
        if channels == 3:
            p = (p[0], p[1], p[2], 255)
        if p == prev:
            run += 1
            if run == 62 or i == len(pixels) - 1:
                data.append(0xC0 | (run - 1)); run = 0
            continue
        if run:
            data.append(0xC0 | (run - 1)); run = 0
        slot = (p[0] * 3 + p[1] * 5 + p[2] * 7 + p[3] * 11) % 64
        if index[slot] == p:
            data.append(slot)
        else:
            index[slot] = p
            if p[3] == prev[3]:
                dr, dg, db = [((p[k] - prev[k] + 128) & 255) - 128 for k in range(3)]
                if -2 <= dr <= 1 and -2 <= dg <= 1 and -2 <= db <= 1:
                    data.append(0x40 | (dr + 2) << 4 | (dg + 2) << 2 | (db + 2))
                elif -32 <= dg <= 31 and -8 <= dr - dg <= 7 and -8 <= db - dg <= 7:
                    data += bytes([0x80 | (dg + 32), (dr - dg + 8) << 4 | (db - dg + 8)])
                else:
                    data += bytes([0xFE, p[0], p[1], p[2]])
            else:
                data += bytes([0xFF, *p])
        prev = p
    return bytes(data + b"\0" * 7 + b"\1")

def tga(kind, origin, rle=False, bits=None):
    # kind: "rgb" (24 or 32 bits, 16 as 5-5-5), "gray" or "palette";
    # origin: where the first stored pixel lies ("bottom-left", "top-right" ...).
    top, right = origin.startswith("top"), origin.endswith("right")
    rows = [px[y * w:(y + 1) * w] for y in range(h)]
    if not top: rows.reverse()
    if right: rows = [list(reversed(r)) for r in rows]
    palette = []
    if kind == "palette":
        colours = sorted({(p[0] & 0xE0, p[1] & 0xE0, p[2] & 0xC0) for p in px})
        palette = colours[:256]
        lookup = {c: i for i, c in enumerate(palette)}
    def store(p):
        if kind == "gray": return bytes([(p[0] * 77 + p[1] * 150 + p[2] * 29) >> 8])
        if kind == "palette": return bytes([lookup[(p[0] & 0xE0, p[1] & 0xE0, p[2] & 0xC0)]])
        if bits == 16: return struct.pack("<H", (p[0] >> 3) << 10 | (p[1] >> 3) << 5 | (p[2] >> 3))
        if bits == 32: return bytes([p[2], p[1], p[0], p[3]])
        return bytes([p[2], p[1], p[0]])
    depth = 8 if kind in ("gray", "palette") else bits
    image_type = {"palette": 1, "rgb": 2, "gray": 3}[kind] + (8 if rle else 0)
    alpha_bits = 8 if bits == 32 else 0
    descriptor = alpha_bits | (0x10 if right else 0) | (0x20 if top else 0)
    header = struct.pack("<BBBHHBHHHHBB", 0, 1 if palette else 0, image_type, 0, len(palette),
                         24 if palette else 0, 0, 0, w, h, depth, descriptor)
    cmap = b"".join(bytes([c[2], c[1], c[0]]) for c in palette)
    body = bytearray()
    for row in rows:
        stored = [store(p) for p in row]
        if not rle:
            body += b"".join(stored); continue
        i = 0
        while i < len(stored):
            n = 1
            while i + n < len(stored) and n < 128 and stored[i + n] == stored[i]: n += 1
            if n > 1:
                body += bytes([0x80 | (n - 1)]) + stored[i]
            else:
                n = 1
                while i + n < len(stored) and n < 128 and stored[i + n] != stored[i + n - 1]: n += 1
                body += bytes([n - 1]) + b"".join(stored[i:i + n])
            i += n
    return header + cmap + bytes(body)

def apng():
    # Three frames: red canvas, a blue block disposed to transparent, a grey
    # block blended over.
    def chunk(t, d): return struct.pack(">I", len(d)) + t + d + struct.pack(">I", zlib.crc32(t + d))
    def rows(fw, fh, p): return zlib.compress(b"".join(b"\0" + bytes(p) * fw for _ in range(fh)))
    data = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", 8, 6, 8, 6, 0, 0, 0))
    data += chunk(b"acTL", struct.pack(">II", 3, 0))
    seq = 0
    for i, (fw, fh, x, y, p, dispose, blend) in enumerate([(8, 6, 0, 0, (255, 0, 0, 255), 0, 0),
                                                           (4, 3, 2, 2, (0, 0, 255, 255), 1, 0),
                                                           (2, 2, 6, 4, (128, 128, 128, 128), 0, 1)]):
        data += chunk(b"fcTL", struct.pack(">IIIIIHHBB", seq, fw, fh, x, y, 5, 100, dispose, blend)); seq += 1
        frame = rows(fw, fh, p)
        if i == 0: data += chunk(b"IDAT", frame)
        else: data += chunk(b"fdAT", struct.pack(">I", seq) + frame); seq += 1
    return data + chunk(b"IEND", b"")

open(f"{out}/seed.ff", "wb").write(farbfeld(px))
open(f"{out}/seed.qoi", "wb").write(qoi(px, 4))
open(f"{out}/rgb.qoi", "wb").write(qoi(px, 3))
open(f"{out}/anim.png", "wb").write(apng())
for name, args in [("seed.tga", ("rgb", "bottom-left", False, 24)),
                   ("alpha-top-left.tga", ("rgb", "top-left", False, 32)),
                   ("rle-top-right.tga", ("rgb", "top-right", True, 32)),
                   ("rle-bottom-right.tga", ("rgb", "bottom-right", True, 24)),
                   ("rgb16.tga", ("rgb", "top-left", False, 16)),
                   ("palette.tga", ("palette", "bottom-left", False)),
                   ("palette-rle-top.tga", ("palette", "top-left", True)),
                   ("gray.tga", ("gray", "top-left", False)),
                   ("gray-rle-right.tga", ("gray", "bottom-right", True))]:
    data = tga(*args)
    open(f"{work}/{name}", "wb").write(data)
    open(f"{out}/{name}.named", "wb").write(name.encode() + b"\0" + data)
PY

# ImageMagick, which has a TGA coder, must read each TGA at its size, and
# those stored from other corners or run-length coded as the same pixels
# (it keeps the origin as the orientation, which -auto-orient applies).
for f in "$work"/*.tga; do
  size=$($C "tga:$f" -format '%wx%h' info:)
  [ "$size" = 24x16 ] || { echo "$f is not a 24x16 TGA ($size)" >&2; exit 1; }
done
same() {
  local want
  want=$($C "$1" -auto-orient -depth 8 rgb:- | md5sum)
  shift
  for f in "$@"; do
    [ "$($C "tga:$work/$f" -auto-orient -depth 8 rgb:- | md5sum)" = "$want" ] ||
      { echo "$f does not hold the pixels it was written from" >&2; exit 1; }
  done
}
same "$base" seed.tga alpha-top-left.tga rle-top-right.tga rle-bottom-right.tga
same "tga:$work/gray.tga" gray-rle-right.tga
same "tga:$work/palette.tga" palette-rle-top.tga

# Every seed is what its name says.
python3 - "$out" <<'PY'
import os, struct, sys
out = sys.argv[1]
def ext_of(name):
    return name.rsplit(".", 2)[-2] if name.endswith(".named") else name.rsplit(".", 1)[-1]
def body(path):
    data = open(path, "rb").read()
    return data.split(b"\0", 1)[1] if path.endswith(".named") else data
def tga(d):
    return len(d) > 18 and d[2] in (1, 2, 3, 9, 10, 11) and struct.unpack("<HH", d[12:16]) == (24, 16)
checks = {
    "png": lambda d: d.startswith(b"\x89PNG\r\n\x1a\n"),
    "jpg": lambda d: d.startswith(b"\xff\xd8\xff"),
    "gif": lambda d: d[:6] in (b"GIF87a", b"GIF89a"),
    "tif": lambda d: d[:4] in (b"II*\0", b"MM\0*"),
    "bmp": lambda d: d.startswith(b"BM"),
    "ico": lambda d: d.startswith(b"\0\0\1\0"),
    "pbm": lambda d: d[:2] in (b"P1", b"P4"),
    "pgm": lambda d: d[:2] in (b"P2", b"P5"),
    "ppm": lambda d: d[:2] in (b"P3", b"P6"),
    "pam": lambda d: d.startswith(b"P7"),
    "hdr": lambda d: d.startswith(b"#?RADIANCE") or d.startswith(b"#?RGBE"),
    "exr": lambda d: d.startswith(b"\x76\x2f\x31\x01"),
    "webp": lambda d: d[:4] == b"RIFF" and d[8:12] == b"WEBP",
    "qoi": lambda d: d[:4] == b"qoif" and struct.unpack(">II", d[4:12]) == (24, 16) and d.endswith(b"\0" * 7 + b"\1"),
    "ff": lambda d: d[:8] == b"farbfeld" and struct.unpack(">II", d[8:16]) == (24, 16) and len(d) == 16 + 24 * 16 * 8,
    "tga": tga,
}
named = {
    "rle.bmp": lambda d: struct.unpack("<I", d[30:34])[0] in (1, 2),  # run-length coded
    "png-inside.ico": lambda d: d[struct.unpack("<I", d[18:22])[0]:][:4] == b"\x89PNG",
}
bad = [n for n in sorted(os.listdir(out))
       if not checks[ext_of(n)](body(os.path.join(out, n))) or not named.get(n, lambda d: True)(body(os.path.join(out, n)))]
if bad: sys.exit("not the format their names say: " + ", ".join(bad))
PY
