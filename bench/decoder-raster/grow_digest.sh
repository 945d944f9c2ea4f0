#!/bin/sh
# Decodes a set of images made here by real tools (every layout the row-
# publishing roads take, and some they leave alone) with two builds and
# compares the digests: the other build's plain decode against this one's
# plain decode and its decode with a growing image. The held images (the
# raster fuzz corpus, the images in the tree) are compared too.
#   grow_digest.sh OTHER_BUILD [BUILD]      (the builds' bench_raster_digest)
set -eu
other=$(cd "$1" && pwd)
build=$(cd "${2:-build}" && pwd)
root=$(cd "$(dirname "$0")/../.." && pwd)
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
C=/usr/bin/convert
photo="-size 733x517 gradient:red-blue -seed 5 -attenuate 0.4 +noise Gaussian"
$C $photo "$dir/src.png"
$C "$dir/src.png" -alpha set -channel A -fx 'i/w' +channel "$dir/alpha-src.png"
make() { name=$1; shift; "$@" >/dev/null 2>&1 || echo "could not make $name" >&2; }
make plain.png $C "$dir/src.png" -define png:compression-level=1 "$dir/plain.png"
make adam7.png $C "$dir/src.png" -interlace PNG "$dir/adam7.png"
make gray16.png $C "$dir/src.png" -colorspace Gray -depth 16 "$dir/gray16.png"
make gray16-adam7.png $C "$dir/src.png" -colorspace Gray -depth 16 -interlace PNG "$dir/gray16-adam7.png"
make rgb16.png $C "$dir/src.png" -depth 16 "$dir/rgb16.png"
make palette.png $C "$dir/src.png" -colors 100 "PNG8:$dir/palette.png"
make gray2.png $C "$dir/src.png" -colorspace Gray -depth 2 "$dir/gray2.png"
make narrow-adam7.png $C -size 1x37 gradient: -interlace PNG "$dir/narrow-adam7.png"
make alpha.png cp "$dir/alpha-src.png" "$dir/alpha.png"
make lossy.webp cwebp -quiet -q 80 "$dir/src.png" -o "$dir/lossy.webp"
make lossless.webp cwebp -quiet -lossless "$dir/src.png" -o "$dir/lossless.webp"
make alpha.webp cwebp -quiet -q 70 "$dir/alpha-src.png" -o "$dir/alpha.webp"
make zip.tif $C "$dir/src.png" -compress zip "$dir/zip.tif"
make lzw-gray.tif $C "$dir/src.png" -colorspace Gray -compress lzw "$dir/lzw-gray.tif"
make rgb16.tif $C "$dir/src.png" -depth 16 -compress none "$dir/rgb16.tif"
make float.tif $C "$dir/src.png" -depth 32 -define quantum:format=floating-point "$dir/float.tif"
make fax.tif $C "$dir/src.png" -monochrome -compress group4 "$dir/fax.tif"
make lab.tif $C "$dir/src.png" -colorspace Lab "$dir/lab.tif"
make jpeg.tif $C "$dir/src.png" -compress jpeg "$dir/jpeg.tif"
make tiled.tif $C "$dir/src.png" -define tiff:tile-geometry=128x128 "$dir/tiled.tif"
make alpha.tif $C "$dir/alpha-src.png" "$dir/alpha.tif"
make alpha-lossless.webp cwebp -quiet -lossless "$dir/alpha-src.png" -o "$dir/alpha-lossless.webp"
make alpha-adam7.png $C "$dir/alpha-src.png" -interlace PNG "$dir/alpha-adam7.png"
make alpha16.png $C "$dir/alpha-src.png" -depth 16 "$dir/alpha16.png"
make gray-alpha.png $C "$dir/alpha-src.png" -colorspace Gray -type GrayscaleAlpha "$dir/gray-alpha.png"
make alpha-tiled.tif $C "$dir/alpha-src.png" -define tiff:tile-geometry=64x64 -compress zip "$dir/alpha-tiled.tif"
make associated.tif $C "$dir/alpha-src.png" -define tiff:alpha=associated "$dir/associated.tif"
make alpha16.tif $C "$dir/alpha-src.png" -depth 16 -compress lzw "$dir/alpha16.tif"
make palette.tif $C "$dir/src.png" -type Palette -compress lzw -define tiff:rows-per-strip=16 "$dir/palette.tif"
make separate.tif $C "$dir/alpha-src.png" -interlace plane -define tiff:rows-per-strip=16 "$dir/separate.tif"
make plain.gif $C "$dir/src.png" "$dir/plain.gif"
make interlaced.gif $C "$dir/src.png" -interlace GIF "$dir/interlaced.gif"
make framed.gif $C -size 300x200 xc:none -page +40+30 "$dir/src.png" -layers flatten -transparent white "$dir/framed.gif"
make plain.jpg $C "$dir/src.png" -quality 90 "$dir/plain.jpg"
set -- "$dir"/*.png "$dir"/*.webp "$dir"/*.tif "$dir"/*.gif "$dir"/*.jpg "$root"/fuzz/corpus/raster/* \
  $(find "$root/src" -path '*/tests/*' \( -name '*.png' -o -name '*.jpg' -o -name '*.gif' -o -name '*.webp' -o -name '*.tif' \))
# Texts that name a build's own folder are the same error.
shift_digest() { b=$1 flag=$2; shift 2; "$b/bench/decoder-raster/bench_raster_digest" $flag "$@" | sed "s|$dir/||; s|$b/||g"; }
shift_digest "$other" "" "$@" >"$dir/other.txt"
shift_digest "$build" "" "$@" >"$dir/plain.txt"
shift_digest "$build" --grow "$@" >"$dir/grow.txt"
status=0
diff "$dir/other.txt" "$dir/plain.txt" || status=1
diff "$dir/other.txt" "$dir/grow.txt" || status=1
echo "$(wc -l <"$dir/other.txt") digests; $([ $status = 0 ] && echo same || echo DIFFERENT)"
exit $status
