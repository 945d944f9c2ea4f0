#!/usr/bin/env bash
# Runs the benchmark inputs through other decoders, side by side with ours.
# Usage: bench/decoder-raster/peers.sh BUILD_DIR   (after one run of the benchmark made the inputs)
set -uo pipefail
build=${1:-build}
dir=${TMPDIR:-/tmp}/quillmere-bench
bench="$build/bench/decoder-raster/bench_decoder_raster"
t() { local s e; s=$(date +%s.%N); "$@" >/dev/null 2>&1; e=$(date +%s.%N); printf '%8.1f ms  %s\n' "$(echo "($e-$s)*1000" | bc)" "$*"; }
"$bench" --benchmark_min_time=0.5
echo "--- peers (one run each, wall clock)"
for f in "$dir/24mp.jpg"; do
  t djpeg -outfile /dev/null "$f"
  t djpeg -scale 1/2 -outfile /dev/null "$f"
  t djpeg -scale 1/8 -outfile /dev/null "$f"
  command -v tjbench >/dev/null && tjbench "$f" -benchtime 1 -warmup 0 2>/dev/null | tail -3
  t /usr/bin/convert "$f" rgba:/dev/null
  t /usr/bin/convert -define jpeg:size=2000x1400 "$f" rgba:/dev/null
  command -v vips >/dev/null && t vips copy "$f" "$dir/x.v"
  command -v vipsthumbnail >/dev/null && t vipsthumbnail --size 1000x700 "$f" -o "$dir/thumb.jpg"
done
t /usr/bin/convert "$dir/24mp.png" rgba:/dev/null
t dwebp "$dir/4k.webp" -pam -o /dev/null
t /usr/bin/convert "$dir/8mp.bmp" rgba:/dev/null
t /usr/bin/convert "$dir/8mp.tga" rgba:/dev/null
t /usr/bin/convert "$dir/anim200.gif" rgba:/dev/null
command -v vips >/dev/null && t vips copy "$dir/anim200.gif[n=-1]" "$dir/x.v"
command -v vips >/dev/null && t vips copy "$dir/anim200.webp[n=-1]" "$dir/x.v"
# Downscaling 6000 x 4000 to 1500 x 1000 (bench_pixel_work does ours).
[ -f "$dir/24mp.png" ] && t /usr/bin/convert "$dir/24mp.png" -resize 25% rgba:/dev/null
command -v vips >/dev/null && [ -f "$dir/24mp.png" ] && t vips resize "$dir/24mp.png" "$dir/x.v" 0.25
"$build/bench/decoder-raster/bench_pixel_work" --benchmark_min_time=0.5
echo "--- memory"
for f in 24mp.jpg 24mp.png; do "$bench" --rss "$dir/$f"; done
