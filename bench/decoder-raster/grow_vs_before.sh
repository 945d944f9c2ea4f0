#!/bin/sh
# A 16000x12000 photo-like page (a smooth scene under sensor noise) in each
# format whose decode publishes rows: the time to the first published row and
# the whole decode, with and without a growing image, in this build and in
# another (the code before a change). Every decode runs under the bench lock.
#   grow_vs_before.sh BEFORE_BUILD [BUILD] [ROUNDS]
# The pages are made once into $QM_GROW_BENCH_DIR (default
# ~/.cache/quillmere-grow-bench), each under the lock too: making them takes
# minutes and gigabytes.
set -eu
before=$1
build=${2:-build}
rounds=${3:-3}
dir=${QM_GROW_BENCH_DIR:-${XDG_CACHE_HOME:-$HOME/.cache}/quillmere-grow-bench}
# QM_GROW_BENCH_LOCKED=1: the caller holds the bench lock for the whole run.
lock="flock /tmp/quillmere-bench.lock"
[ "${QM_GROW_BENCH_LOCKED:-}" = 1 ] && lock=""
mkdir -p "$dir"
W=16000 H=12000
# ImageMagick's default policy refuses pages this large.
mkdir -p "$dir/policy"
cat >"$dir/policy/policy.xml" <<'POLICY'
<policymap>
  <policy domain="resource" name="memory" value="4GiB"/>
  <policy domain="resource" name="map" value="8GiB"/>
  <policy domain="resource" name="width" value="64KP"/>
  <policy domain="resource" name="height" value="64KP"/>
  <policy domain="resource" name="area" value="1GP"/>
  <policy domain="resource" name="disk" value="16GiB"/>
</policymap>
POLICY
C="env MAGICK_CONFIGURE_PATH=$dir/policy /usr/bin/convert"
[ -f "$dir/src.ppm" ] || $lock "$build/bench/decoder-raster/bench_ppm_source" $W $H noise >"$dir/src.ppm"
make() {
  [ -f "$dir/$1" ] && return 0
  name=$1
  shift
  echo "making $name" >&2
  $lock "$@" || { rm -f "$dir/$name"; echo "could not make $name" >&2; }
}
make photo.jpg cjpeg -quality 90 -outfile "$dir/photo.jpg" "$dir/src.ppm"
make photo.png $C "$dir/src.ppm" -define png:compression-level=1 "$dir/photo.png"
make adam7.png $C "$dir/src.ppm" -define png:compression-level=1 -interlace PNG "$dir/adam7.png"
make lossy.webp cwebp -quiet -q 80 "$dir/src.ppm" -o "$dir/lossy.webp"
make lossless.webp cwebp -quiet -lossless -z 0 "$dir/src.ppm" -o "$dir/lossless.webp"
# Our codec leaves a lossless WebP whose decoder needs more than the work
# limit to ImageMagick (16000x12000 does): this one fits.
[ -f "$dir/lossless-11k.webp" ] || [ -f "$dir/crop.ppm" ] ||
  $lock $C "$dir/src.ppm" -crop 11000x11000+0+0 +repage "$dir/crop.ppm"
make lossless-11k.webp cwebp -quiet -lossless -z 0 "$dir/crop.ppm" -o "$dir/lossless-11k.webp"
rm -f "$dir/crop.ppm"
make zip.tif $C "$dir/src.ppm" -compress zip "$dir/zip.tif"
make photo.gif $C "$dir/src.ppm" +dither -posterize 6 "$dir/photo.gif"
make lossy.jxl cjxl --quiet -d 1 -e 3 "$dir/src.ppm" "$dir/lossy.jxl"
make lossless.jxl cjxl --quiet -d 0 -e 1 "$dir/src.ppm" "$dir/lossless.jxl"
set --
for f in photo.jpg photo.png adam7.png lossy.webp lossless.webp lossless-11k.webp zip.tif photo.gif lossy.jxl \
  lossless.jxl; do
  [ -f "$dir/$f" ] && set -- "$@" "$dir/$f"
done
echo "== before: $before"
$lock "$before/bench/decoder-raster/bench_grow" --rounds "$rounds" "$@"
echo "== this build: $build"
$lock "$build/bench/decoder-raster/bench_grow" --rounds "$rounds" "$@"
